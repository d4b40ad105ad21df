// Running one network command (fetch, pull) over many repositories without hammering a server:
// a few at once overall, fewer at once against the same host, and a way to stop starting more.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

inline constexpr size_t MAX_REMOTE_COMMANDS = 4;           // at once, over all hosts
inline constexpr size_t MAX_REMOTE_COMMANDS_PER_HOST = 2;  // at once against one host

// The host a remote address reaches, lower case: "github.com" for https://github.com/a/b and
// for git@github.com:a/b.git; "" for a local path or an address without a host.
std::string remote_host(const std::string& address);

// Calls work(i) for every i below hosts.size(), in order of i as far as the bounds allow, with at
// most `total` calls at once and at most `per_host` at once for tasks with the same host (each
// "" task counts as a host of its own). Once `cancelled` answers true no further call starts.
// Returns when every started call has ended; work must not throw.
void run_remote_batch(const std::vector<std::string>& hosts, const std::function<void(size_t)>& work,
                      const std::function<bool()>& cancelled, size_t total = MAX_REMOTE_COMMANDS,
                      size_t per_host = MAX_REMOTE_COMMANDS_PER_HOST);
