/*
 * Works out the host behind a remote's address, and runs a batch of calls within an overall and a
 * per-host limit. The workers share `taken`, `busy` and `left` under one mutex. Each picks the
 * first waiting task whose host has room, runs it unlocked, then gives the place back and wakes
 * the others.
 */
#include "git/remote_batch.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "base/url.h"

std::string remote_host(const std::string& address) {
  // scp-like "user@host:path": a colon before any slash and no "://".
  const size_t colon = address.find(':');
  if (address.find("://") == std::string::npos && colon != std::string::npos && colon > 0 &&
      address.substr(0, colon).find('/') == std::string::npos) {
    std::string host = address.substr(0, colon);
    const size_t at = host.rfind('@');
    if (at != std::string::npos) host = host.substr(at + 1);
    return text::ascii_lower(host);
  }
  const std::optional<url::UrlParts> parts = url::split_url(address);
  if (!parts || !parts->has_authority) return "";
  return text::ascii_lower(parts->host);
}

void run_remote_batch(const std::vector<std::string>& hosts, const std::function<void(size_t)>& work,
                      const std::function<bool()>& cancelled, size_t total, size_t per_host) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> taken(hosts.size(), false);
  std::map<std::string, size_t> busy;  // running calls per host
  size_t left = hosts.size();
  // Task 9 without a host gets the key "\n9", so such tasks never share a limit.
  const auto key = [&](size_t i) { return hosts[i].empty() ? "\n" + std::to_string(i) : hosts[i]; };

  const auto worker = [&] {
    std::unique_lock lock(mutex);
    while (true) {
      // `cancelled` is called with the mutex held: never by two workers at once, but a slow answer
      // holds up all of them.
      if (left == 0 || cancelled()) return;
      size_t next = hosts.size();
      for (size_t i = 0; i < hosts.size(); ++i) {
        // With hosts a, a, a, b and two per host, the third worker passes over task 2 and takes
        // task 3.
        if (!taken[i] && busy[key(i)] < per_host) {
          next = i;
          break;
        }
      }
      if (next == hosts.size()) {
        // Everything left waits for a host that is busy; a call that ends wakes us. The time
        // limit only lets a cancellation be seen while nothing ends.
        changed.wait_for(lock, std::chrono::milliseconds(100));
        continue;
      }
      // Claimed before unlocking, so no other worker can pick the same task.
      taken[next] = true;
      --left;
      ++busy[key(next)];
      lock.unlock();
      work(next);
      lock.lock();
      --busy[key(next)];
      changed.notify_all();
    }
  };
  // The calling thread is a worker too, so the pool starts one thread fewer. With no hosts nothing
  // runs.
  const size_t threads = std::min(total, hosts.size());
  std::vector<std::thread> pool;
  for (size_t i = 1; i < threads; ++i) pool.emplace_back(worker);
  if (threads > 0) worker();
  for (std::thread& thread : pool) thread.join();
}
