// The "tavorine" scheme: serves the embedded content table to the web views,
// each entry decompressed once and kept for the next request.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/app_context.h"

namespace tav {

class ContentServer {
 public:
  explicit ContentServer(const EmbeddedContent& content) : content_(content) {}

  // Answers one request of the scheme: the entry's bytes with their type, or
  // a not-found / damaged-content error.
  void serve(WebKitURISchemeRequest* request);

 private:
  std::shared_ptr<GBytes> bytes_of(const ContentEntry& entry);

  const EmbeddedContent& content_;
  std::mutex cache_mu_;
  std::map<std::string, std::shared_ptr<GBytes>> decoded_;
};

}  // namespace tav
