// Test stand-in: every class of the binding is declared in korvaneCXX.h.
#include <korvaneCXX.h>
