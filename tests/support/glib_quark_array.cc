// Linked into every test program of a sanitizer build (tests/CMakeLists.txt).
//
// GLib keeps its quark strings in one array, which it replaces by a bigger copy each time another
// 2048 quarks have been made; the old array is left behind on purpose (lock-free readers may still
// hold it).  A GTK test program makes about 2048 quarks, so the first array, allocated by GLib's
// own library constructor, is lost in some runs and not in others.  Under ASan's fast unwinder its
// allocation stack is only malloc <- g_malloc (GLib is built without frame pointers), the same as
// that of any g_malloc'd block our code might lose, so tests/lsan.supp cannot name it without
// hiding ours.  Instead, before main, this marks exactly that array as not a leak.
#include <glib.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The ASan runtime's allocator queries (GCC ships no header for them).
extern "C" int __sanitizer_get_ownership(const volatile void* p);
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace {

constexpr std::size_t kQuarkBlock = 2048;  // GLib's QUARK_BLOCK_SIZE

// True when `candidate` starts a live heap block laid out as GLib's quark array: a whole number
// of blocks of string pointers, slot 0 empty, then the strings of quarks 1 and 2.
bool isQuarkArray(std::uintptr_t candidate) {
  const void* block = reinterpret_cast<const void*>(candidate);
  if (candidate == 0 || !__sanitizer_get_ownership(block)) return false;
  const std::size_t size = __sanitizer_get_allocated_size(block);
  if (size == 0 || size % (kQuarkBlock * sizeof(gchar*)) != 0) return false;
  const auto* strings = static_cast<const gchar* const*>(block);
  return strings[0] == nullptr && strings[1] != nullptr && strings[1] == g_quark_to_string(1) &&
         strings[2] != nullptr && strings[2] == g_quark_to_string(2);
}

// dl_iterate_phdr callback: looks through GLib's writable segments (where its `quarks` pointer
// lives) for the array.
int findInGlib(dl_phdr_info* info, size_t, void* found) {
  if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libglib-2.0.so") == nullptr) {
    return 0;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0) continue;
    std::uintptr_t at = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t end = at + segment.p_memsz;
    at = (at + sizeof(std::uintptr_t) - 1) & ~(sizeof(std::uintptr_t) - 1);
    for (; at + sizeof(std::uintptr_t) <= end; at += sizeof(std::uintptr_t)) {
      const std::uintptr_t value = *reinterpret_cast<const std::uintptr_t*>(at);
      if (isQuarkArray(value)) {
        *static_cast<std::uintptr_t*>(found) = value;
        return 1;
      }
    }
  }
  return 1;
}

// Runs after the libraries' constructors, so GLib's first array is the current one.
__attribute__((constructor)) void keepGlibQuarkArray() {
  // Quarks 1 and 2 must exist to recognise the array (a program without GObject may have none).
  g_quark_from_static_string("velmora-test-quark-1");
  g_quark_from_static_string("velmora-test-quark-2");
  std::uintptr_t found = 0;
  dl_iterate_phdr(findInGlib, &found);
  if (found != 0) {
    __lsan_ignore_object(reinterpret_cast<void*>(found));
  } else {
    std::fprintf(stderr,
                 "warning: GLib's quark array not found; LeakSanitizer may report it once the "
                 "program has made 2048 quarks\n");
  }
}

}  // namespace
