// The managed state of the case-law client, as start-up builds it. The research area adds the
// opinion cache and the request window here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace quorvel {

inline constexpr const char* kCourtListenerBase = "https://www.courtlistener.com";
inline constexpr const char* kCourtListenerStorageBase = "https://storage.courtlistener.com";
inline constexpr const char* kResearchProxyPath = "/v1/research/courtlistener";

struct Research {
  std::string public_base;
  std::string proxy_base;  // server base + "/v1/research/courtlistener"
  std::string storage_base;
  std::vector<std::string> allowed_hosts;  // public, storage, proxy (by url_host; at most 3)
  std::shared_ptr<HttpClient> client;
};

}  // namespace quorvel
