// Test stand-in for the C++ binding that generated stubs include: only declarations, with
// the names and signatures the generated code uses (classes, templates, macros, type
// constants), so that a compile of the generated files catches template slips. It is no
// binding: nothing here is defined or linked.
#ifndef KORVANECXX_TEST_STAND_IN_H
#define KORVANECXX_TEST_STAND_IN_H

#include <cstddef>
#include <ostream>
#include <string>

#ifdef KV_USE_INLINE
// Declares two layers that generated code uses side by side: C-level types at global scope and C++
// classes in korvane and korvane::reflect. By the signatures, a loader goes into
// KvDatabase::allocCID(), which returns a number, and getSchemaObject() turns that number into a
// schema object. Attributes and relationships then select what the protected members of KvObject
// read or write. One macro list of accessor stems produces both the getters and setters and the
// key functions for lookups, so the two stay in step.
#define KV_INLINE inline
#else
#define KV_INLINE
#endif

// The opening macros contain an unbalanced brace, so each needs its closing partner. The reflect
// namespace is opened inside korvane and has to be closed first.
#define KV_BEGIN_NAMESPACE namespace korvane {
#define KV_END_NAMESPACE }
#define KV_BEGIN_REFLECT_NAMESPACE namespace reflect {
#define KV_END_REFLECT_NAMESPACE }

// Agrees with the schema checks, which refuse an index with more than four criteria.
#define KV_MAX_CRITERIA 4
#define KV_MAX_PREFETCHING 64
// The largest 32-bit unsigned value, which fits the unsigned offset parameters of the list element
// calls.
#define KV_CURRENT_OFFSET 0xFFFFFFFFu
#define KV_FALSE false

// C-level names of the client interface.
typedef unsigned int KvOid;
typedef float KvFloat;
typedef double KvDouble;
typedef int KvInteger;
typedef short KvShort;
typedef char KvChar;
// The same type as KvChar, so overloads cannot tell the two apart; a string is passed as a pointer
// to it.
typedef char KvString;
typedef int KvBoolean;
typedef unsigned char KvByte;
typedef long long KvLong;
// This struct and korvane::KvTimestamp are different types. Inside korvane the plain name finds
// the class, so code there has to write :: to reach this one. The same holds for KvInterval and
// KvNumeric.
struct KvTimestamp {
  int seconds;
};
struct KvInterval {
  long long microseconds;
};
struct KvNumeric {
  char digits[20];
};
enum KvDirection { KV_DIRECT, KV_REVERSE };
enum KvType {
  KV_NULL, KV_FLOAT, KV_FLOAT_LIST, KV_DOUBLE, KV_DOUBLE_LIST, KV_INTEGER, KV_INTEGER_LIST, KV_SHORT,
  KV_SHORT_LIST, KV_CHAR, KV_STRING, KV_STRING_LIST, KV_BOOLEAN, KV_BOOLEAN_LIST, KV_BYTE, KV_BYTES,
  KV_TIMESTAMP, KV_TIMESTAMP_LIST, KV_DATE, KV_DATE_LIST, KV_INTERVAL, KV_INTERVAL_LIST, KV_NUMERIC,
  KV_NUMERIC_LIST, KV_LONG, KV_LONG_LIST, KV_AUDIO, KV_IMAGE, KV_VIDEO, KV_ANY,
};

namespace korvane {

// Empty but complete, so that accessors can return these types by value.
class KvTimestamp {};
class KvInterval {};
class KvNumeric {};

template <class T>
class KvArray {};

class KvValue {};

// An untyped list of objects and an untyped iterator, as the binding's calls return them.
class KvAnyArray {
 public:
  KvAnyArray typeless() const;
};
class KvAnyIterator {
 public:
  KvAnyIterator typeless() const;
};

// The constructor is not explicit, so the untyped list returned by getSuccessors() converts to a
// typed one without a cast; typeless() leads back to the form that setSuccessors() takes.
template <class T>
class KvObjectArray {
 public:
  KvObjectArray(const KvAnyArray&);
  KvAnyArray typeless() const;
};

// Converts from the untyped iterator in the same implicit way, but offers no way back.
template <class T>
class KvObjectIterator {
 public:
  KvObjectIterator(const KvAnyIterator&);
};

// Named here because the factory type and KvBoundObject refer to it before its definition near the
// end of the header.
class KvDatabase;

namespace reflect {

class KvObject;
class KvClass;
using KvFactory = KvObject* (*)(const KvDatabase&, ::KvOid);

// The virtual destructor makes the type polymorphic, so the base reference returned by
// getSchemaObject() can be narrowed with dynamic_cast.
class KvSchemaObject {
 public:
  virtual ~KvSchemaObject();
};

// Finds a schema object by name when a database first needs it.
class KvSchemaLoader {
 public:
  virtual ~KvSchemaLoader();
};

class KvClass : public KvSchemaObject {
 public:
  // The constructor is explicit, so a bare string is not silently taken for a loader.
  struct Loader : KvSchemaLoader {
    explicit Loader(const char* name);
  };
  KvAnyIterator instanceIterator() const;
  unsigned int getInstanceNumber() const;
  KvObject& createInstance() const;
};

class KvAttribute : public KvSchemaObject {
 public:
  // Takes the number of the class as well as the name, since attributes of different classes may
  // share a name.
  struct Loader : KvSchemaLoader {
    Loader(const char* name, unsigned int class_cid);
  };
};

class KvRelationship : public KvSchemaObject {
 public:
  struct Loader : KvSchemaLoader {
    Loader(const char* name, unsigned int class_cid);
  };
};

class KvIndex : public KvSchemaObject {
 public:
  struct Loader : KvSchemaLoader {
    explicit Loader(const char* name);
  };
  KvObject* lookup(const KvValue* values, const KvClass* cls) const;
  KvAnyIterator iterator(const KvValue* start, const KvValue* end, const KvClass* filter, ::KvDirection direction,
                         int per_buffer) const;
};

class KvEntryPointDictionary : public KvSchemaObject {
 public:
  struct Loader : KvSchemaLoader {
    explicit Loader(const char* name);
  };
  KvObject* lookup(const std::string& key, const KvClass* cls) const;
  KvAnyIterator iterator(const std::string& key, const KvClass* filter, int per_buffer) const;
};

class KvStub {
 public:
  // The factory must match KvFactory exactly: it takes the database and the C-level ::KvOid and
  // returns a pointer to KvObject.
  KvStub(const char* stub_namespace, const char* class_name, KvFactory factory);
};

class KvBoundObject {
 protected:
  explicit KvBoundObject(const KvDatabase& db);
  virtual ~KvBoundObject();
};

// The accessors by stem, with the value type each one reads and writes.
#define KV_TEST_ACCESSORS(X)                                                                                 \
  X(Float, float) X(Floats, KvArray<float>) X(Double, double) X(Doubles, KvArray<double>) X(Integer, int)    \
  X(Integers, KvArray<int>) X(Short, short) X(Shorts, KvArray<short>) X(Char, char) X(Chars, KvArray<char>) \
  X(String, std::string) X(Strings, KvArray<std::string>) X(Boolean, bool) X(Booleans, KvArray<bool>)      \
  X(Byte, unsigned char) X(Bytes, KvArray<unsigned char>) X(Timestamp, korvane::KvTimestamp)                \
  X(Timestamps, KvArray<korvane::KvTimestamp>) X(Date, korvane::KvTimestamp)                                \
  X(Dates, KvArray<korvane::KvTimestamp>) X(Interval, korvane::KvInterval)                                  \
  X(Intervals, KvArray<korvane::KvInterval>) X(Numeric, korvane::KvNumeric)                                 \
  X(Numerics, KvArray<korvane::KvNumeric>) X(Long, ::KvLong) X(Longs, KvArray< ::KvLong>)                   \
  X(Text, std::string) X(Texts, KvArray<std::string>) X(Audio, KvArray<unsigned char>)                      \
  X(Audios, KvArray<KvArray<unsigned char> >) X(Image, KvArray<unsigned char>)                              \
  X(Images, KvArray<KvArray<unsigned char> >) X(Video, KvArray<unsigned char>)                              \
  X(Videos, KvArray<KvArray<unsigned char> >) X(Value, KvValue)

// The base is virtual and has no default constructor, so the most derived class has to initialise
// KvBoundObject itself; the call made by the KvObject constructor does not count for it.
class KvObject : public virtual KvBoundObject {
 public:
  ::KvOid getKvOid() const;

 protected:
  KvObject(const KvDatabase& db, ::KvOid oid);
  virtual ~KvObject();
  const KvDatabase& getKvDatabase() const;

// For the entry X(Integer, int) this gives int getInteger(attribute) const and void
// setInteger(attribute, const int& value) const. No type in the list may contain a comma outside
// parentheses, because the preprocessor would take it for a further argument.
#define KV_TEST_ACCESSOR(stem, type)                 \
  type get##stem(const KvAttribute& attribute) const; \
  void set##stem(const KvAttribute& attribute, const type& value) const;
  KV_TEST_ACCESSORS(KV_TEST_ACCESSOR)
#undef KV_TEST_ACCESSOR

  void removeValue(const KvAttribute& attribute) const;
  bool isNull(const KvAttribute& attribute) const;
  unsigned int getListSize(const KvAttribute& attribute) const;
  // T follows from the pointer and the KvType is passed separately, so the compiler does not check
  // that the two agree.
  template <class T>
  unsigned int getListElements(const KvAttribute& attribute, ::KvType type, T* value, unsigned int len,
                               unsigned int offset) const;
  template <class T>
  void setListElements(const KvAttribute& attribute, ::KvType type, T* value, unsigned int len, unsigned int offset,
                       bool discard_after) const;

  KvObject* getSuccessor(const KvRelationship& relationship) const;
  // Takes a reference while getSuccessor() returns a pointer, so a caller must dereference a
  // result before passing it on.
  void setSuccessor(const KvRelationship& relationship, const KvObject& successor) const;
  KvAnyArray getSuccessors(const KvRelationship& relationship) const;
  unsigned int getSuccessorSize(const KvRelationship& relationship) const;
  KvAnyIterator successorIterator(const KvRelationship& relationship) const;
  void setSuccessors(const KvRelationship& relationship, const KvAnyArray& successors) const;
  void prependSuccessor(const KvRelationship& relationship, const KvObject& successor) const;
  void appendSuccessor(const KvRelationship& relationship, const KvObject& successor) const;
  void addSuccessors(const KvRelationship& relationship, const KvAnyArray& successors) const;
  void removeSuccessors(const KvRelationship& relationship, const KvAnyArray& successors) const;
  void removeSuccessor(const KvRelationship& relationship, const KvObject& successor) const;
  void clearSuccessors(const KvRelationship& relationship) const;
};

}  // namespace reflect

class KvDatabase {
 public:
  // Static, so a number can be allocated before any database object exists.
  static unsigned int allocCID(reflect::KvSchemaLoader* loader);
  reflect::KvSchemaObject& getSchemaObject(unsigned int cid) const;
};

// Key values of index lookups, by accessor stem.
#define KV_TEST_KEY(stem, type) KvValue new##stem(const type& value);
// Expanded inside korvane but outside reflect, so the key functions belong to korvane itself.
KV_TEST_ACCESSORS(KV_TEST_KEY)
#undef KV_TEST_KEY

}  // namespace korvane

#endif  // KORVANECXX_TEST_STAND_IN_H
