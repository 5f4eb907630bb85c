/*
 * Serves requests of the content URI scheme from the embedded content table. serve looks up the
 * request path, falling back to "/" when there is none, gets the entry's decompressed bytes
 * through bytes_of and finishes with a 200 response typed from the entry's key, or with a GIO
 * error. bytes_of keeps decoded bytes per key under cache_mu_ for later requests.
 */
#include "shell/content_server.h"

#include "core/content.h"

namespace tav {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* err = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

}  // namespace

// Checks the cache under the lock, decompresses without holding it, then stores the result under
// the lock. A failed decompression returns null and is not cached, so the next request tries
// again.
std::shared_ptr<GBytes> ContentServer::bytes_of(const ContentEntry& entry) {
  {
    std::lock_guard<std::mutex> lock(cache_mu_);
    auto it = decoded_.find(entry.key);
    if (it != decoded_.end()) return it->second;
  }
  auto raw = decompress_entry(entry);
  if (!raw) return nullptr;
  // The string moves to the heap so GBytes can point at its buffer without a copy; the free
  // function deletes it when the last GBytes reference goes.
  auto* copy = new std::string(std::move(*raw));
  GBytes* b = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                         [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  // The shared_ptr owns one GBytes reference and drops it with g_bytes_unref; the cache and each
  // caller share it.
  auto bytes = std::shared_ptr<GBytes>(b, g_bytes_unref);
  std::lock_guard<std::mutex> lock(cache_mu_);
  decoded_[entry.key] = bytes;
  return bytes;
}

void ContentServer::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const ContentEntry* entry = lookup_content(content_, path ? path : "/");
  if (!entry) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  std::shared_ptr<GBytes> bytes = bytes_of(*entry);
  if (!bytes) {
    finish_with_error(request, G_IO_ERROR_INVALID_DATA, "damaged content");
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes.get());
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes.get())));
  std::string type = content_type_for(entry->key);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Pages see the type in the response headers too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request now holds the response, so both local references are dropped.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace tav
