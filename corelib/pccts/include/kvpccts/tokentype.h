// The token type of the parser runtime. The runtime's classes take and return it, so all
// grammars of a program share this one definition; each grammar's token numbers are
// constants of this type in the grammar's own namespace (the build derives them from
// the token list antlr writes), so that grammars linked into one program never clash.
// Include it before any runtime header.
#ifndef KVPCCTS_TOKENTYPE_H
#define KVPCCTS_TOKENTYPE_H

enum ANTLRTokenType : int {};

#endif  // KVPCCTS_TOKENTYPE_H
