/* Types and constants of the stream calls and the entry-point and index lookups. Included by korvane.h; not meant to be included alone. */
#ifndef KORVANE_STREAMS_H
#define KORVANE_STREAMS_H

#endif /* KORVANE_STREAMS_H */
