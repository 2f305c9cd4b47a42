// Tables of a document type declaration: the declared elements, the names their content
// models mention and their attribute lists. Filled only while a declaration is checked.
#ifndef KVXML_DECLARATIONS_H
#define KVXML_DECLARATIONS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvxml {

enum class DefaultKind { kRequired, kImplied, kFixed, kLiteral };

struct AttributeDeclaration {
  std::string name;
  std::string type;  // the type keyword, or "enumeration" for a list of names
  DefaultKind default_kind = DefaultKind::kImplied;
  std::string default_value;  // for a fixed or literal default
};

struct ElementDeclaration {
  std::string name;
  std::vector<std::string> content_names;  // the names its content model mentions
  std::vector<AttributeDeclaration> attributes;
};

class DeclarationTables {
 public:
  // Elements are kept in a table that grows by this many entries.
  static constexpr size_t kElementGrowth = 128;
  // Most attributes of one attribute list.
  static constexpr size_t kMaxAttributes = 512;

  ElementDeclaration& AddElement(std::string name);
  // The declared element of that name (case matters), or null.
  ElementDeclaration* Find(std::string_view name);
  const std::vector<ElementDeclaration>& elements() const { return elements_; }

 private:
  std::vector<ElementDeclaration> elements_;
};

}  // namespace kvxml

#endif  // KVXML_DECLARATIONS_H
