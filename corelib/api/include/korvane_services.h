/* Types and constants of selections, checks, events, user fields and versions. Included by korvane.h; not meant to be included alone. */
#ifndef KORVANE_SERVICES_H
#define KORVANE_SERVICES_H

#endif /* KORVANE_SERVICES_H */
