// The KVODL scanner and parser as the parse driver runs them: one parse of an open file
// into the model of sdl_context(). One parse at a time per process.
#ifndef KVSCHEMA_ODL_PARSE_H
#define KVSCHEMA_ODL_PARSE_H

#include <cstdio>
#include <string>

// State of one scan beside the context: the string literal being read, the tokens read
// so far on a preprocessor line marker (-1 outside one), and the line comment being read
// (from its second slash) with the number of such texts the end of input gave back to be
// scanned as tokens.
struct OdlScanState {
  std::string text;
  int marker_tokens = -1;
  std::string line_comment;
  int replays = 0;
  int read_error = 0;  // errno of a read of the file that failed; it ended the input
};

// Scans and parses `file` to its end: 0 when the whole file formed a KVODL file; non-zero
// when the parse stopped at an error (already reported through sdl_error). A read that
// fails ends the input there, its errno in *read_error (0 when every read succeeded).
int odl_run_parser(FILE* file, int* read_error);

// Text of the token the scanner read last.
const char* odl_current_token_text(void* scanner);

#endif  // KVSCHEMA_ODL_PARSE_H
