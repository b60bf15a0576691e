#pragma once
// A small XML reader for the documents the tests read back (application manifests): elements with
// their namespace resolved, attributes and text; comments and the declaration skipped. Enough
// for well-formed documents without DTDs; anything else throws std::runtime_error.

#include <map>
#include <string>
#include <vector>

namespace zura::test {

struct XmlElement {
  std::string ns;                                 // the element's namespace URI, from the xmlns in scope
  std::string localName;                          // without a prefix
  std::map<std::string, std::string> attributes;  // as written, xmlns declarations included
  std::string text;  // the element's own text, entities replaced, surrounding space trimmed
  std::vector<XmlElement> children;

  // The children with that namespace and local name.
  std::vector<const XmlElement*> Children(const std::string& childNs, const std::string& childName) const;
  // The one such child; throws when there is none or more than one.
  const XmlElement& Child(const std::string& childNs, const std::string& childName) const;
};

XmlElement ParseXml(const std::string& document);

}  // namespace zura::test
