// Array and list value types: the value block, assignment, transfer-buffer forms, copying
// out and printing.
#include <cstdlib>
#include <cstring>

#include "kvobjects/errstate.h"
#include "valuetype_internal.h"

namespace kv {
namespace {

// Room for the largest rank's dimension sizes follows the header, then the elements,
// 8-aligned for doubles, longs and string records.
constexpr size_t kDimWords = kKvMaxRank;
// Adding 7 and clearing the low three bits rounds up to a multiple of 8: 61 becomes 68, then 64.
// The offset is the same for every rank, so a change of rank does not move the elements.
constexpr size_t kElementsOffset = (sizeof(KvArrayValue) + 4 * kDimWords + 7) & ~size_t{7};

// The dimension area exists in every block, even at rank 0 when block->dims is null.
uint32_t* DimArea(KvArrayValue* block) { return reinterpret_cast<uint32_t*>(block + 1); }
uint8_t* ElementArea(KvArrayValue* block) { return reinterpret_cast<uint8_t*>(block) + kElementsOffset; }

// Element count of rank dimension sizes, or a value above kMaxElements when too many.
uint64_t Product(const uint32_t* dims, int32_t words) {
  uint64_t n = 1;
  for (int32_t i = 0; i < words; ++i) {
    n *= dims[i];
    // Stopping at the first overrun keeps the next multiplication from overflowing 64 bits. A zero
    // dimension gives 0 only if the sizes before it have not already passed the limit. No words at
    // all gives 1, so callers handle rank 0 themselves.
    if (n > kMaxElements) return kMaxElements + 1;
  }
  return n;
}

KvStatus RaiseWrong(const char* what) { return RaiseInternal(what); }

}  // namespace

// Rank 0 means an empty value here, not a single element, so it is tested before Product, which
// would return 1. The count comes from the dimensions and so also holds for a list kept by the
// server.
uint64_t BlockCount(const KvArrayValue* block) {
  if (block == nullptr || block->rank == 0) return 0;
  return Product(block->dims, block->rank);
}

// Zeroes the header and the dimension area only. The elements are left uninitialised and
// data_length is 0, so the caller must fill in both. The block comes from malloc and is released
// with std::free.
KvArrayValue* NewBlock(KvType type, int32_t rank, int32_t, uint64_t elem_bytes) {
  auto* block = static_cast<KvArrayValue*>(std::malloc(kElementsOffset + elem_bytes));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, kElementsOffset);
  block->type = type;
  block->in_memory = 1;
  block->read_position = kKvNoReadPosition;
  block->rank = rank;
  block->dims = rank != 0 ? DimArea(block) : nullptr;
  block->data = rank != 0 ? ElementArea(block) : nullptr;
  return block;
}

// Points dims and data at their areas for the new rank; data stays null for a list held by the
// server, so in_memory must be right before the call. data_length is not touched and remains the
// caller's job.
void SetBlockRank(KvArrayValue* block, int32_t rank) {
  block->rank = rank;
  block->dims = rank != 0 ? DimArea(block) : nullptr;
  block->data = rank != 0 && block->in_memory ? ElementArea(block) : nullptr;
  // Clears the stored count, so a block that later returns to rank 1 does not bring back its old
  // size.
  if (rank == 0) DimArea(block)[0] = 0;
}

// Resizes in either direction; an elem_bytes of 0 keeps just the header and dimensions. realloc
// may move the block, and dims and data point inside it, so they are computed again. The caller
// must store the returned pointer in its cell. On null the old block is still valid and still
// owned by the cell.
KvArrayValue* GrowBlock(KvArrayValue* block, uint64_t elem_bytes) {
  auto* grown = static_cast<KvArrayValue*>(std::realloc(block, kElementsOffset + elem_bytes));
  if (grown == nullptr) return nullptr;
  grown->dims = grown->rank != 0 ? DimArea(grown) : nullptr;
  if (grown->in_memory) grown->data = grown->rank != 0 ? ElementArea(grown) : nullptr;
  return grown;
}

// Arrays.

KvStatus ArrayType::AssignBlock(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                                int32_t dim_words, int32_t) const {
  // The old pointer is overwritten without being freed, so the cell must not own a block at this
  // point. Clearing it first means a failed assignment leaves the cell empty.
  cell->ptr = nullptr;
  uint64_t n = rank != 0 ? Product(dims, dim_words) : 0;
  uint64_t bytes = n * static_cast<uint64_t>(value_size());
  // Product reports an oversized count as kMaxElements + 1, which the first test catches. Both
  // limits are checked before the byte size is narrowed to 32 bits for data_length.
  if (n > kMaxElements || n * ElementBytes() > kMaxDataBytes) return RaiseMemoryFault();
  KvArrayValue* block = NewBlock(code(), rank, dim_words, bytes);
  if (block == nullptr) return RaiseMemoryFault();
  block->data_length = static_cast<uint32_t>(bytes);
  if (rank != 0) {
    std::memcpy(DimArea(block), dims, 4 * static_cast<size_t>(dim_words));
    if (value != nullptr) {
      kind_->ElementsFromCaller(value, block->data, static_cast<uint32_t>(n));
    } else {
      // A rank without a value makes an array of that shape with zeroed elements.
      std::memset(block->data, 0, bytes);
    }
  }
  cell->ptr = block;
  return STS_KORVANE_SUCCESS;
}

KvStatus ArrayType::Assign(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                           KvValueBuffer*, int32_t encoding) const {
  return AssignBlock(cell, value, rank, dims, rank, encoding);
}

// Returns a bare status without raising it. Rank 0 is valid only when both dims and value are
// null; for any other rank both are required. The order of the tests decides which status a call
// with several mistakes gets.
KvStatus ArrayType::CheckRank(const void* value, int32_t rank, const uint32_t* dims) const {
  if (rank == 0) {
    if (dims != nullptr) return STS_KORVANE_INVALDIM;
    if (value != nullptr) return STS_KORVANE_INCOMPRANKVALUE;
    return STS_KORVANE_SUCCESS;
  }
  if (rank < 0 || rank > kKvMaxRank) return STS_KORVANE_INCOMPRANKVALUE;
  if (value == nullptr) return STS_KORVANE_NULLPOINTER;
  if (dims == nullptr) return STS_KORVANE_INVALDIM;
  for (int32_t i = 0; i < rank; ++i) {
    // Sizes that would be negative as signed 32-bit numbers are refused, while a size of 0 is
    // accepted.
    if (dims[i] > 0x7fffffffu) return STS_KORVANE_INVALDIM;
  }
  // A count too large to hold is refused when the block is made.
  const uint64_t n = Product(dims, rank);
  // The elements are examined only when the count is within the limit, because it is narrowed to
  // 32 bits for the check.
  return n > kMaxElements ? STS_KORVANE_SUCCESS : CheckElements(value, static_cast<uint32_t>(n));
}

KvStatus ArrayType::CheckElements(const void* elements, uint32_t count) const {
  return kind_ != nullptr && elements != nullptr ? kind_->CheckCallerElements(elements, count)
                                                 : STS_KORVANE_SUCCESS;
}

uint64_t ArrayType::ElementsWireBytes(const KvArrayValue* block) const {
  return BlockCount(block) * static_cast<uint64_t>(wire_size());
}

// Counts the rank byte, 4 bytes per dimension and the elements, but not the header word that
// carries this size. A 3 by 4 array with 4 wire bytes per element gives 1 + 8 + 48 = 57; a cell
// without a block gives 1.
uint32_t ArrayType::WireSize(const KvValueField* cell) const {
  const KvArrayValue* block = Block(cell);
  int32_t rank = block != nullptr ? block->rank : 0;
  return static_cast<uint32_t>(1 + 4 * static_cast<uint64_t>(rank) + ElementsWireBytes(block));
}

KvStatus ArrayType::PutElements(const void* elems, uint32_t count, KvValueBuffer* buffer) const {
  return kind_->PutElements(buffer, elems, count);
}

KvStatus ArrayType::GetElements(KvArrayValue* block, KvValueBuffer* buffer) const {
  return kind_->GetElements(buffer, block->data, static_cast<uint32_t>(BlockCount(block)));
}

// Writes the header word, rank byte, dimensions and elements in the order Get reads them, so the
// two must change together. A cell without a block is sent as header 1 and rank 0.
KvStatus ArrayType::Put(const KvValueField* cell, KvValueBuffer* buffer) const {
  const KvArrayValue* block = Block(cell);
  int32_t rank = block != nullptr ? block->rank : 0;
  KvStatus st = buffer->PutHeaderWord(static_cast<int32_t>(WireSize(cell)));
  if (st == STS_KORVANE_SUCCESS) st = buffer->PutBoolean(static_cast<uint8_t>(rank));
  // The dimensions go as 4-byte elements, so that the buffer can swap each one on its own.
  if (st == STS_KORVANE_SUCCESS && rank != 0)
    st = buffer->Put(block->dims, 4 * static_cast<uint32_t>(rank), 4);
  if (st == STS_KORVANE_SUCCESS && rank != 0) {
    st = PutElements(block->data, static_cast<uint32_t>(BlockCount(block)), buffer);
  }
  return st;
}

// Every size the server announces is checked against the header word and the fixed
// limits before anything is allocated.
KvStatus ArrayType::Get(KvValueField* cell, KvValueBuffer* buffer) const {
  // Any failure below leaves the cell empty. The old pointer is dropped, not freed.
  cell->ptr = nullptr;
  int32_t header = 0;
  KvStatus st = buffer->GetHeaderWord(&header);
  if (st != STS_KORVANE_SUCCESS) return st;
  uint8_t rank = 0;
  uint32_t dims[kKvMaxRank] = {};
  // After a header of 0 no rank byte follows, and the result is the same empty array as for rank
  // 0.
  if (header != 0) {
    st = buffer->GetBoolean(&rank);
    if (st != STS_KORVANE_SUCCESS) return st;
    // Must come before the dimensions are read, because dims has room for kKvMaxRank sizes only.
    if (rank > kKvMaxRank) return RaiseWrong("Wrong array rank");
    if (rank != 0) {
      st = buffer->Get(dims, 4 * static_cast<uint32_t>(rank), 4);
      if (st != STS_KORVANE_SUCCESS) return st;
    }
  }
  uint64_t n = rank != 0 ? Product(dims, rank) : 0;
  uint64_t bytes = n * static_cast<uint64_t>(value_size());
  uint64_t fixed = header != 0 ? 1 + 4 * static_cast<uint64_t>(rank) : 0;
  // Elements of a fixed wire size must match the header exactly: 10 elements of 8 bytes at rank 1
  // need 5 + 80 = 85. Without a kind the element lengths are not known yet, so only a minimum of 4
  // bytes each is required here.
  bool sized = kind_ != nullptr
                   ? static_cast<uint64_t>(header) == fixed + n * static_cast<uint64_t>(wire_size())
                   : header >= 0 && static_cast<uint64_t>(header) >= fixed + 4 * n;
  if (header < 0 || n > kMaxElements || bytes > kMaxDataBytes || !sized)
    return RaiseWrong("Wrong array size");
  KvArrayValue* block = NewBlock(code(), rank, rank, bytes);
  if (block == nullptr) return RaiseMemoryFault();
  std::memcpy(DimArea(block), dims, 4 * static_cast<size_t>(rank));
  block->data_length = static_cast<uint32_t>(bytes);
  if (n != 0) {
    st = GetElements(block, buffer);
    // With the elements decoded, their true wire size is known and the header can be compared
    // exactly. FreeElements runs before the block is freed, since it needs the block to reach
    // them.
    if (st == STS_KORVANE_SUCCESS && kind_ == nullptr &&
        static_cast<uint64_t>(header) != fixed + ElementsWireBytes(block)) {
      FreeElements(block);
      st = RaiseWrong("Wrong array size");
    }
    // When GetElements itself fails, only the block is freed, so an override of it has to release
    // whatever it had already allocated.
    if (st != STS_KORVANE_SUCCESS) {
      std::free(block);
      return st;
    }
  }
  cell->ptr = block;
  return STS_KORVANE_SUCCESS;
}

void ArrayType::CopyOutInMemory(const KvArrayValue* block, void* dest, const KvValueTypeInfo* info) const {
  kind_->ElementsToCaller(block->data, dest, static_cast<uint32_t>(BlockCount(block)), info);
}

KvStatus ArrayType::CopyOut(const KvValueField* cell, void* dest, uint32_t* size, KvValueBuffer*,
                            const KvValueTypeInfo* info) const {
  const KvArrayValue* block = Block(cell);
  if (block == nullptr || block->rank == 0) {
    *size = 0;
    return STS_KORVANE_SUCCESS;
  }
  uint32_t need = DataSize(cell, info != nullptr ? info->encoding : 1);
  // Too little room copies nothing and leaves *size as it was; the error gets the size needed.
  if (*size < need) return RaiseNotEnoughSpace(need);
  CopyOutInMemory(block, dest, info);
  *size = need;
  return STS_KORVANE_SUCCESS;
}

// Returns a malloc copy that the caller owns. Null can mean either an empty array or a failed
// allocation.
void* ArrayType::Duplicate(const KvValueField* cell, KvValueBuffer*, const KvValueTypeInfo* info) const {
  const KvArrayValue* block = Block(cell);
  if (block == nullptr || block->rank == 0) return nullptr;
  // The extra byte avoids malloc(0), which may return null, when a dimension of 0 leaves no data.
  void* copy = std::malloc(DataSize(cell, info != nullptr ? info->encoding : 1) + size_t{1});
  if (copy != nullptr) CopyOutInMemory(block, copy, info);
  return copy;
}

KvStatus ArrayType::DimensionAt(const KvValueField* cell, int32_t index, uint32_t* size) const {
  *size = 0;
  const KvArrayValue* block = Block(cell);
  int32_t rank = block != nullptr ? block->rank : 0;
  // An empty array reports size 0 with success for any index; the range check applies only once
  // there is a rank. The range error carries the index and the highest valid one.
  if (rank == 0) return STS_KORVANE_SUCCESS;
  if (index < 0 || index >= rank) return KvSetErrorArgs(STS_KORVANE_INVALRANKINDEX, 2, index, rank - 1);
  *size = block->dims[index];
  return STS_KORVANE_SUCCESS;
}

// Returns a malloc copy that the caller frees and that outlives the block. It is null for an empty
// array and on a failed allocation.
uint32_t* ArrayType::Dimensions(const KvValueField* cell) const {
  const KvArrayValue* block = Block(cell);
  if (block == nullptr || block->rank == 0) return nullptr;
  auto* dims = static_cast<uint32_t*>(std::malloc(4 * static_cast<size_t>(block->rank)));
  if (dims != nullptr) std::memcpy(dims, block->dims, 4 * static_cast<size_t>(block->rank));
  return dims;
}

int32_t ArrayType::Rank(const KvValueField* cell) const { return BlockRank(cell); }

uint32_t ArrayType::DataSize(const KvValueField* cell, int32_t) const {
  const KvArrayValue* block = Block(cell);
  return block != nullptr ? block->data_length : 0;
}

// Points into the block itself, so it is valid only until the block is freed or resized. It is
// null for an empty value and for a list held by the server.
void* ArrayType::Data(const KvValueField* cell) const {
  const KvArrayValue* block = Block(cell);
  return block != nullptr ? block->data : nullptr;
}

// These elements lie inside the block and own nothing more. Free and the failure path of Get call
// this hook before releasing the block.
void ArrayType::FreeElements(KvArrayValue*) const {}

void ArrayType::Free(KvValueField* cell) const {
  KvArrayValue* block = Block(cell);
  if (block == nullptr) return;
  // A list held by the server has no elements in memory to release.
  if (block->in_memory && block->rank != 0) FreeElements(block);
  std::free(block);
  // Clearing the pointer makes a second Free of the same cell do nothing.
  cell->ptr = nullptr;
}

void ArrayType::PrintElement(const void* elem, FILE* stream) const {
  // A type's own printer replaces the kind's output entirely, including the space after each
  // element.
  if (printer_ != nullptr) {
    printer_(stream, elem);
    return;
  }
  kind_->Print(stream, elem);
  fputc(' ', stream);
}

// A list the server holds has no elements here to print: it prints as its count.
void ArrayType::Print(const KvValueField* cell, FILE* stream) const {
  const KvArrayValue* block = Block(cell);
  if (block != nullptr && !block->in_memory) {
    fprintf(stream, "<%u elements>\n", ListCount(block));
    return;
  }
  uint64_t n = BlockCount(block);
  const auto* data = block != nullptr ? static_cast<const uint8_t*>(block->data) : nullptr;
  for (uint64_t i = 0; i < n; ++i) PrintElement(data + i * static_cast<uint64_t>(value_size()), stream);
  fputc('\n', stream);
}

// Copies the pointer, not the block. Both cells then share it, so it must be released through only
// one of them.
void ArrayType::CopyValueField(KvValueField* dest, const KvValueField* src) const { dest->ptr = src->ptr; }

// Lists.

KvStatus ListType::Assign(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                          KvValueBuffer*, int32_t encoding) const {
  // A list stores a single size word, its element count, so one word is copied for any rank other
  // than 0.
  return AssignBlock(cell, value, rank, dims, rank != 0 ? 1 : 0, encoding);
}

KvStatus ListType::CheckRank(const void* value, int32_t rank, const uint32_t* dims) const {
  if (rank >= 2) return STS_KORVANE_INCOMPRANKVALUE;
  return ArrayType::CheckRank(value, rank, dims);
}

uint32_t ListType::WireSize(const KvValueField* cell) const {
  const KvArrayValue* block = Block(cell);
  // The list stays at the server, so only the count word and the identifier are sent, 4 bytes
  // each.
  if (block != nullptr && !block->in_memory) return 8;
  return static_cast<uint32_t>(4 + ElementsWireBytes(block));
}

KvStatus ListType::Put(const KvValueField* cell, KvValueBuffer* buffer) const {
  const KvArrayValue* block = Block(cell);
  KvStatus st = buffer->PutHeaderWord(static_cast<int32_t>(WireSize(cell)));
  if (st != STS_KORVANE_SUCCESS) return st;
  uint32_t count = ListCount(block);
  if (block != nullptr && !block->in_memory) {
    // The negative sign marks a list held by the server: one of 1000 elements is sent as header 8,
    // count -1000 and its identifier. Get tells the two forms apart by this sign.
    st = buffer->PutHeaderWord(-static_cast<int32_t>(count));
    return st != STS_KORVANE_SUCCESS ? st : buffer->PutOid(block->server_id);
  }
  st = buffer->PutHeaderWord(static_cast<int32_t>(count));
  if (st == STS_KORVANE_SUCCESS && count != 0) st = PutElements(block->data, count, buffer);
  return st;
}

KvStatus ListType::Get(KvValueField* cell, KvValueBuffer* buffer) const {
  cell->ptr = nullptr;
  int32_t header = 0;
  KvStatus st = buffer->GetHeaderWord(&header);
  if (st != STS_KORVANE_SUCCESS) return st;
  int32_t count = 0;
  // A header of 0 has no count word after it; count stays 0 and the result is an empty list.
  if (header != 0) {
    st = buffer->GetHeaderWord(&count);
    if (st != STS_KORVANE_SUCCESS) return st;
  }
  uint64_t s = static_cast<uint64_t>(value_size());
  if (count < 0) {
    // Held by the server: only the count and the identifier are here. String lists
    // never move to the server, so one announced as held there is not believed.
    uint64_t n = static_cast<uint64_t>(-static_cast<int64_t>(count));
    // n comes from a 64-bit negation, so even a count of -2147483648 gives a positive number to
    // test. The header must be exactly the 8 bytes that WireSize gives for this form.
    if (header != 8 || kind_ == nullptr || n > kMaxElements || n * ElementBytes() > kMaxDataBytes) {
      return RaiseWrong("Wrong list size");
    }
    KvOid id = 0;
    st = buffer->GetOid(&id);
    if (st != STS_KORVANE_SUCCESS) return st;
    // No element bytes are allocated; the block holds just the header and the dimension area.
    KvArrayValue* block = NewBlock(code(), 1, 1, 0);
    if (block == nullptr) return RaiseMemoryFault();
    block->in_memory = 0;
    block->data = nullptr;
    block->server_id = id;
    block->dims[0] = static_cast<uint32_t>(n);
    // Describes the whole list, although none of its elements are in memory.
    block->data_length = static_cast<uint32_t>(n * s);
    cell->ptr = block;
    return STS_KORVANE_SUCCESS;
  }
  uint64_t n = static_cast<uint64_t>(count);
  uint64_t fixed = header != 0 ? 4 : 0;
  // As for arrays, but with the 4-byte count as the only fixed part: 5 elements of 2 wire bytes
  // need a header of 14.
  bool sized = kind_ != nullptr
                   ? static_cast<uint64_t>(header) == fixed + n * static_cast<uint64_t>(wire_size())
                   : header >= 0 && static_cast<uint64_t>(header) >= fixed + 4 * n;
  if (header < 0 || n * ElementBytes() > kMaxDataBytes || !sized) return RaiseWrong("Wrong list size");
  int32_t rank = n != 0 ? 1 : 0;
  KvArrayValue* block = NewBlock(code(), rank, 1, n * s);
  if (block == nullptr) return RaiseMemoryFault();
  // An empty list has rank 0 and therefore a null block->dims, so the count is written through
  // DimArea.
  DimArea(block)[0] = static_cast<uint32_t>(n);
  block->data_length = static_cast<uint32_t>(n * s);
  if (n != 0) {
    st = GetElements(block, buffer);
    if (st == STS_KORVANE_SUCCESS && kind_ == nullptr &&
        static_cast<uint64_t>(header) != fixed + ElementsWireBytes(block)) {
      FreeElements(block);
      st = RaiseWrong("Wrong list size");
    }
    if (st != STS_KORVANE_SUCCESS) {
      std::free(block);
      return st;
    }
  }
  cell->ptr = block;
  return STS_KORVANE_SUCCESS;
}

// Measured in the caller's form of the elements, not the in-memory form that data_length counts.
// It reads kind_, so a list type without a kind needs its own version.
uint32_t ListType::DataSize(const KvValueField* cell, int32_t) const {
  return ListCount(Block(cell)) * static_cast<uint32_t>(kind_->caller_size);
}

KvStatus ListType::ReadServer(const KvArrayValue* block, void* dest, uint32_t first, uint32_t count,
                              KvValueBuffer* buffer, const KvValueTypeInfo* info) const {
  if (buffer == nullptr) return KvSetError(STS_KORVANE_NULLPOINTER);
  uint32_t s = static_cast<uint32_t>(value_size());
  // When both forms have the same size, the elements are read straight into dest and no conversion
  // follows.
  if (kind_->caller_size == value_size()) {
    return buffer->ReadListValue(block->server_id, dest, code(), count, s, first);
  }
  // Otherwise the in-memory form is read into a temporary area and converted from there, so a
  // failed read leaves dest untouched. The extra byte keeps the allocation from being empty.
  void* temp = std::malloc(static_cast<size_t>(count) * s + 1);
  if (temp == nullptr) return RaiseMemoryFault();
  KvStatus st = buffer->ReadListValue(block->server_id, temp, code(), count, s, first);
  if (st == STS_KORVANE_SUCCESS) kind_->ElementsToCaller(temp, dest, count, info);
  std::free(temp);
  return st;
}

KvStatus ListType::CopyOut(const KvValueField* cell, void* dest, uint32_t* size, KvValueBuffer* buffer,
                           const KvValueTypeInfo* info) const {
  const KvArrayValue* block = Block(cell);
  if (block == nullptr || block->rank == 0) {
    *size = 0;
    return STS_KORVANE_SUCCESS;
  }
  uint32_t need = DataSize(cell, info != nullptr ? info->encoding : 1);
  // Checked before ReadServer, so a destination that is too small costs no transfer.
  if (*size < need) return RaiseNotEnoughSpace(need);
  if (block->in_memory) {
    CopyOutInMemory(block, dest, info);
  } else {
    KvStatus st = ReadServer(block, dest, 0, ListCount(block), buffer, info);
    // *size keeps the caller's value on this path, so it does not tell how much of dest was
    // filled.
    if (st != STS_KORVANE_SUCCESS) return st;
  }
  *size = need;
  return STS_KORVANE_SUCCESS;
}

// The caller owns and frees the copy. buffer is needed only for a list held by the server. Null
// stands for an empty list, a failed allocation or a failed read.
void* ListType::Duplicate(const KvValueField* cell, KvValueBuffer* buffer,
                          const KvValueTypeInfo* info) const {
  const KvArrayValue* block = Block(cell);
  if (block == nullptr || block->rank == 0) return nullptr;
  void* copy = std::malloc(DataSize(cell, info != nullptr ? info->encoding : 1) + size_t{1});
  if (copy == nullptr) return nullptr;
  if (block->in_memory) {
    CopyOutInMemory(block, copy, info);
  } else if (ReadServer(block, copy, 0, ListCount(block), buffer, info) != STS_KORVANE_SUCCESS) {
    std::free(copy);
    return nullptr;
  }
  return copy;
}

KvStatus ListType::IsList() const { return STS_KORVANE_SUCCESS; }

KvStatus MediaType::Assign(KvValueField* cell, const void* value, int32_t rank, const uint32_t* dims,
                           KvValueBuffer* buffer, int32_t encoding) const {
  // Without elements to store there is nothing to move to the server, and the plain list
  // assignment does the work.
  if (value == nullptr || rank == 0 || dims == nullptr)
    return ListType::Assign(cell, value, rank, dims, buffer, encoding);
  // Starts from an empty list and writes the elements as a truncating slice at position 0.
  // SetListElements then decides where they live: with one-byte elements, 200 stay in memory,
  // while 300 reach its 256-byte threshold and go to the server. That second case needs a buffer.
  KvStatus st = ListType::Assign(cell, nullptr, 0, nullptr, buffer, encoding);
  if (st != STS_KORVANE_SUCCESS) return st;
  st = SetListElements(cell, value, dims[0], 0, 1, buffer);
  // Releases the empty block made above, so a failed assignment leaves no half-built list in the
  // cell.
  if (st != STS_KORVANE_SUCCESS) Free(cell);
  return st;
}

}  // namespace kv
