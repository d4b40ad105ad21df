/*
 * Both writers hand their stream to one helper that writes, then flushes.
 */
#include "desktop/console_output.h"

#include <signal.h>

#include <cstdio>

namespace console_output {
namespace {

void write_whole(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  // Stdout to a pipe is fully buffered: unflushed, a short line could wait until exit.
  std::fflush(stream);
}

}  // namespace

void prepare() { ::signal(SIGPIPE, SIG_IGN); }

void release_own_console() {}

void write_out(std::string_view text) { write_whole(stdout, text); }

void write_error(std::string_view text) { write_whole(stderr, text); }

}  // namespace console_output
