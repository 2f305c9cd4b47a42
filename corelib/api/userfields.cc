// User fields: values a program attaches to objects, kept on the client only and living
// as long as the connection context.
#include "callforms.h"
#include "kvobjects/context.h"
#include "kvobjects/errstate.h"

extern "C" {

KvStatus KvCtxInitUserField(KvContext* ctx, KvField* field, KvUserFieldFreeFunction free_value) {
  if (ctx == nullptr || field == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  *field = 0;
  return ctx->InitUserField(field, free_value);
}

KvStatus KvCtxSetUserFieldValue(KvContext* ctx, KvField field, KvOid object, int32_t value) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  return ctx->SetUserFieldValue(field, object, value);
}

KvStatus KvCtxGetUserFieldValue(KvContext* ctx, KvField field, KvOid object, int32_t* value) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  // The field is judged before the output pointer.
  return ctx->GetUserFieldValue(field, object, value);
}

KvStatus KvCtxRemoveUserFieldValue(KvContext* ctx, KvField field, KvOid object) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  return ctx->RemoveUserFieldValue(field, object);
}

KvStatus KvCtxClearUserField(KvContext* ctx, KvField field) {
  if (ctx == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  return ctx->ClearUserField(field);
}

}  // extern "C"
