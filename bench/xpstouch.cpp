// xpstouch: what memory alone costs. Maps MIB mebibytes as the heap layer
// maps its ranges, on huge pages where the system gives them, and writes a
// byte in every 4 KiB of it, as a reader that keeps that much of a page
// model until the end must; then exits. bench/run times it beside the module
// with the module's own growth, so that the module's time can be told apart
// into the floor, the memory its page model takes and its own work. With
// MIB 0 it maps nothing: the process alone, which the runs of the others
// are taken less.
//
//   xpstouch MIB
#include <cstdio>
#include <cstdlib>

#include "buffers/huge_pages.h"

int main(int argc, char** argv) {
    char* rest = nullptr;
    unsigned long mib = argc == 2 ? std::strtoul(argv[1], &rest, 10) : 0;
    if (argc != 2 || *rest != '\0' || mib > (1ul << 20)) {
        std::fprintf(stderr, "usage: xpstouch MIB\n");
        return 2;
    }
    size_t bytes = size_t(mib) << 20;
    if (bytes == 0) return 0;
    volatile uint8_t* memory = xpsbuffers::MapOnHugePages(bytes, false);
    if (memory == nullptr) {
        std::fprintf(stderr, "xpstouch: %lu MiB cannot be had\n", mib);
        return 1;
    }
    for (size_t at = 0; at < bytes; at += 4096) memory[at] = 1;
    std::printf("touched %lu MiB\n", mib);
    return 0;
}
