// The component layer in one include: types, interfaces, functions, texts, registry.
#ifndef KVCOM_COM_H
#define KVCOM_COM_H

#include "kvcom/api.h"
#include "kvcom/interfaces.h"
#include "kvcom/registry.h"
#include "kvcom/text.h"
#include "kvcom/types.h"

#endif  // KVCOM_COM_H
