// Filing PDFs from the case-law service's file storage: the file name a filing's description
// gives, the capped download into a new owner-only file, and the research_attach_pdf command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/frame.h"
#include "platform/error.h"
#include "platform/runtime.h"
#include "research/research_state.h"

namespace quorvel {

inline constexpr uint64_t kFilingPdfLimit = 104857600;  // 100 MiB

// Letters, numbers and " .,-_()" kept (everything else a space), white space runs joined by one
// space and trimmed, the first 90 characters, trailing full stops removed; "documento" when
// nothing is left.
std::string filing_file_name(std::string_view title);

// GETs `address` without a credential through the research client and streams a 200-299 body
// into `file`, a new 0600 file made once the status is known (none for a refused status or a
// declared length over `limit`). More than `limit` bytes, declared or received: `validation`
// "file is too large". Other statuses are mapped as for requests without the device token; a
// transport or read failure is `network`, a write failure `io`. The caller removes the file.
Status download_filing(Runtime& rt, const Research& research, std::string address, std::filesystem::path file,
                       uint64_t limit = kFilingPdfLimit);

// Longer than 3 bytes and beginning with "%PDF"; `source` "the file is not a PDF" otherwise.
Status check_pdf_file(const std::filesystem::path& file);

void register_filing_pdf_commands(CommandRegistry& registry);

}  // namespace quorvel
