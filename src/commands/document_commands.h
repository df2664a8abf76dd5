// The document, template, field-default and field-memory commands, and the argument records
// they read.
#pragma once

#include "commands/frame.h"
#include "core/documents/field_values.h"
#include "core/documents/templates.h"

namespace quorvel {

// {id?, category, locale, name, description?, based_on?, body_json}; other members ignored.
ArgRead<TemplateInput> read_template_input(const Json& object);
// {key, label, value}, all required texts; other members ignored.
ArgRead<FieldDefault> read_field_default(const Json& object);

// create_document, get_document, update_document, list_documents, search_documents,
// move_document, copy_document, delete_document, document_revisions, export_document.
void register_document_commands(CommandRegistry& registry);
// list_templates, save_template, delete_template, list_field_defaults, save_field_default,
// field_memory.
void register_template_commands(CommandRegistry& registry);

}  // namespace quorvel
