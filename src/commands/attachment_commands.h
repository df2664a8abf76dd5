// The attachment and annotation commands and the saving of a decrypted copy.
#pragma once

#include "commands/frame.h"

namespace quorvel {

// list_attachments, search_attachments, move_attachment, copy_attachment, delete_attachment,
// attachment_preview, save_attachment_copy, with the annotation and pending-file commands.
void register_attachment_commands(CommandRegistry& registry);
// list_annotations, create_annotation, update_annotation, delete_annotation, annotation_revisions.
void register_annotation_commands(CommandRegistry& registry);

}  // namespace quorvel
