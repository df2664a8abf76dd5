// Archives, cases and this run's work session for the document, field and template tests, with
// editor bodies built from paragraphs of text and fill-in fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/documents/documents.h"
#include "core/work/work_fixture.h"

namespace quorvel::test {

// A placeholder node; no value means unfilled.
inline std::string field_node(const std::string& key, const std::string& label,
                              std::optional<std::string> value = std::nullopt) {
  OrderedJson attrs = OrderedJson::object();
  attrs["key"] = key;
  attrs["label"] = label;
  if (value) attrs["value"] = *value;
  OrderedJson n = OrderedJson::object();
  n["type"] = "placeholder";
  n["attrs"] = attrs;
  return compact_json(n);
}
inline std::string text_node(const std::string& text) {
  OrderedJson n = OrderedJson::object();
  n["type"] = "text";
  n["text"] = text;
  return compact_json(n);
}
// A doc of one paragraph holding the given inline nodes (JSON texts).
inline std::string body_of(const std::vector<std::string>& inlines) {
  std::string out = R"({"type":"doc","content":[{"type":"paragraph","content":[)";
  for (size_t i = 0; i < inlines.size(); ++i) out += (i ? "," : "") + inlines[i];
  return out + "]}]}";
}
inline std::string body_text(const std::string& text) { return body_of({text_node(text)}); }

class DocumentsTest : public WorkTest {
 protected:
  void SetUp() override {
    a = archive("Ana");
    session = open(run, a);
  }
  Document make(const std::string& title, const std::string& body, std::optional<std::string> case_id = std::nullopt,
                std::optional<std::string> template_ref = std::nullopt) {
    auto d = add_document(run, a, case_id, title, body, template_ref);
    EXPECT_TRUE(d.ok()) << (d.ok() ? "" : describe(d.error()));
    return d.ok() ? *d : Document{};
  }
  std::string a, session;
};

}  // namespace quorvel::test
