#include "extensions/mcp_cache.hpp"

#include <mutex>

#include "extensions/mcp_auth.hpp"

namespace vorrel::extensions {

namespace {

struct McpServerCache {
  McpCacheKey key;
  std::chrono::steady_clock::time_point stored_at;
  std::vector<McpServerEntry> servers;
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
std::optional<McpServerCache>& cache() {
  static std::optional<McpServerCache> c;
  return c;
}

}  // namespace

std::optional<std::vector<McpServerEntry>> cached_mcp_servers(const McpCacheKey& key) {
  std::lock_guard lock(cache_mutex());
  const auto& c = cache();
  if (!c) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  const auto age = now > c->stored_at ? now - c->stored_at : std::chrono::steady_clock::duration{};
  if (age >= kMcpCacheTtl || c->key.config_mtime_ms != key.config_mtime_ms ||
      c->key.config_path != key.config_path)
    return std::nullopt;
  return c->servers;
}

void store_mcp_servers(const McpCacheKey& key, std::vector<McpServerEntry> servers) {
  std::lock_guard lock(cache_mutex());
  cache() = McpServerCache{key, std::chrono::steady_clock::now(), std::move(servers)};
}

void invalidate_mcp_caches() {
  {
    std::lock_guard lock(cache_mutex());
    cache().reset();
  }
  clear_auth_required_hosts();
}

}  // namespace vorrel::extensions
