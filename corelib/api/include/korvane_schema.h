/* Types and constants of the schema queries. Included by korvane.h; not meant to be included alone. */
#ifndef KORVANE_SCHEMA_H
#define KORVANE_SCHEMA_H

#endif /* KORVANE_SCHEMA_H */
