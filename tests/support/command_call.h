// One command call through the recording test shell: the whole road of a command task (state,
// arguments, blocking pool, lock, answer), waited for.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/frame.h"
#include "shell/test_shell.h"

namespace quorvel::test {

// The answer of `name` with the argument object `args` (JSON text); an unknown name fails the test.
inline RecordedCall::Answer call_command(Application& app, const CommandRegistry& registry, const std::string& name,
                                         const std::string& args = "{}") {
  const CommandEntry* entry = registry.find(name);
  EXPECT_NE(entry, nullptr) << name;
  if (!entry) return {};
  auto reply = std::make_shared<RecordedCall>();
  start_command(app, *entry, CommandRequest{name, CommandPayload::of_json(args), reply});
  return reply->wait();
}

}  // namespace quorvel::test
