// Tables of a document type declaration.
#include "declarations.h"

namespace kvxml {

ElementDeclaration& DeclarationTables::AddElement(std::string name) {
  // Growing the table moves the elements, so a reference from here or a pointer from Find must not
  // be kept across a later AddElement.
  if (elements_.size() == elements_.capacity()) elements_.reserve(elements_.size() + kElementGrowth);
  elements_.push_back(ElementDeclaration{std::move(name), {}, {}});
  return elements_.back();
}

ElementDeclaration* DeclarationTables::Find(std::string_view name) {
  for (ElementDeclaration& element : elements_) {
    if (element.name == name) return &element;
  }
  return nullptr;
}

}  // namespace kvxml
