// The public root certification authorities, taken from Debian's Mozilla bundle when the
// program is built and carried inside it, so the trust of the machine's own store never
// decides whether a Zuvo server is genuine.

#include "zuvo/app/zuvo_server_client.hpp"

#ifndef ZUVO_CA_BUNDLE_PATH
#error "ZUVO_CA_BUNDLE_PATH must name the PEM bundle to embed"
#endif

__asm__(".section .rodata.zuvo_ca_bundle,\"a\",@progbits\n"
        ".balign 16\n"
        ".globl zuvo_ca_bundle_begin\n"
        ".hidden zuvo_ca_bundle_begin\n"
        ".globl zuvo_ca_bundle_end\n"
        ".hidden zuvo_ca_bundle_end\n"
        "zuvo_ca_bundle_begin:\n"
        ".incbin \"" ZUVO_CA_BUNDLE_PATH "\"\n"
        "zuvo_ca_bundle_end:\n"
        ".byte 0\n"
        ".previous\n");

extern "C" __attribute__((visibility("hidden"))) const char zuvo_ca_bundle_begin[];
extern "C" __attribute__((visibility("hidden"))) const char zuvo_ca_bundle_end[];

namespace zuvo::app {

std::string_view builtin_ca_bundle() {
  return {zuvo_ca_bundle_begin, static_cast<std::size_t>(zuvo_ca_bundle_end - zuvo_ca_bundle_begin)};
}

}  // namespace zuvo::app
