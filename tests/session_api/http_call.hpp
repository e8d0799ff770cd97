/*
 * Performs one blocking HTTP request and returns its status, body and raw header lines together.
 * `request` hands libcurl the same callback, `append`, for body and headers, each with its own
 * string in the `Reply`, and frees the handle and header list before returning. When the transfer
 * fails, the status stays 0.
 */
#pragma once
// One HTTP request on a connection of its own, through libcurl, for the session API's tests.
#include <curl/curl.h>

#include <string>
#include <vector>

namespace vorrel::session_api::testing {

struct Reply {
  long status = 0;
  std::string body;
  std::string headers;
};

// Called once per chunk; returning anything but the full byte count would make libcurl abort the
// transfer.
inline std::size_t append(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

inline Reply request(const std::string& method, const std::string& url,
                     const std::vector<std::string>& headers = {}, const std::string& body = "") {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Without this libcurl would wait for a body that a HEAD answer does not have.
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace vorrel::session_api::testing
