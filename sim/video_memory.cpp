#include "video_memory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory_poison.h"

namespace sim {

namespace {

// The video memory whose views lie at the console's addresses: one at a time, as there is one
// console at a time.
std::atomic<VideoMemory*> holderOfConsoleAddresses{nullptr};

#ifdef _WIN32
// On Windows the program is the companion alone: its video memory is ordinary memory, with no
// view at the console's addresses (those need the fault handler below, which Linux has).
void watchFaults() {}

void* mapAt(uint32_t, bool) {
    return nullptr;
}

void* mapAnywhere() {
    return VirtualAlloc(nullptr, VideoMemory::BYTES, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmap(void* memory) {
    VirtualFree(memory, 0, MEM_RELEASE);
}

bool protect(void* page, size_t bytes, bool writable) {
    DWORD before = 0;
    return VirtualProtect(page, bytes, writable ? PAGE_READWRITE : PAGE_READONLY, &before) != 0;
}

size_t systemPageBytes() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize;
}
#else
struct sigaction previousHandler;

// A store of the PC build into a write-protected page of the cached address opens the page and
// is made again; any other fault goes to the handler there was before.
void onFault(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    VideoMemory* video = holderOfConsoleAddresses.load();
    if (video != nullptr && address >= VideoMemory::CACHED &&
        address < uint64_t{VideoMemory::CACHED} + VideoMemory::BYTES &&
        video->openPageForPcStores(address - VideoMemory::CACHED)) {
        return;
    }
    if ((previousHandler.sa_flags & SA_SIGINFO) != 0 && previousHandler.sa_sigaction != nullptr) {
        previousHandler.sa_sigaction(signal, info, context);
    } else if (previousHandler.sa_handler != SIG_IGN && previousHandler.sa_handler != SIG_DFL &&
               previousHandler.sa_handler != nullptr) {
        previousHandler.sa_handler(signal);
    } else {
        // The default: the fault happens again and ends the program as it would have.
        sigaction(SIGSEGV, &previousHandler, nullptr);
    }
}

void watchFaults() {
    static const bool installed = [] {
        struct sigaction handler {};
        handler.sa_sigaction = onFault;
        handler.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&handler.sa_mask);
        return sigaction(SIGSEGV, &handler, &previousHandler) == 0;
    }();
    (void)installed;
}

void* mapAt(uint32_t address, bool writable) {
    void* wanted = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    void* got = mmap(wanted, VideoMemory::BYTES, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) {
        return nullptr;
    }
    if (got != wanted) {  // an older system takes the address as a hint only
        munmap(got, VideoMemory::BYTES);
        return nullptr;
    }
    return got;
}

void* mapAnywhere() {
    void* memory = mmap(nullptr, VideoMemory::BYTES, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void unmap(void* memory) {
    munmap(memory, VideoMemory::BYTES);
}

bool protect(void* page, size_t bytes, bool writable) {
    return mprotect(page, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ) == 0;
}

size_t systemPageBytes() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
#endif

__attribute__((no_sanitize("address"))) bool sameByte(const uint8_t* a, const uint8_t* b) {
    return *static_cast<const volatile uint8_t*>(a) == *b;
}

// What an open page's byte at `offset` is set apart from what the CPU sees there by: never 0,
// and changing from byte to byte, so that no plain colour over a plain picture meets it.
uint8_t openPagePattern(size_t offset) {
    return static_cast<uint8_t>(0x80 | (offset * 37 + 0x5A));
}

__attribute__((no_sanitize("address"))) void setApart(uint8_t* bytes, size_t offset,
                                                      size_t length) {
    volatile uint8_t* at = bytes;
    for (size_t i = 0; i < length; ++i) {
        at[i] = static_cast<uint8_t>(at[i] ^ openPagePattern(offset + i));
    }
}

}  // namespace

uint8_t* reserveVideoSizedMemory() {
    return static_cast<uint8_t*>(mapAnywhere());
}

void releaseVideoSizedMemory(uint8_t* memory) {
    unmap(memory);
}

VideoMemory::Mapping VideoMemory::map() {
    if (holderOfConsoleAddresses.load() == nullptr) {
        auto* memory = static_cast<uint8_t*>(mapAt(UNCACHED, true));
        auto* view = memory ? static_cast<uint8_t*>(mapAt(CACHED, false)) : nullptr;
        if (view != nullptr) {
            return {memory, view};
        }
        if (memory != nullptr) {
            unmap(memory);
        }
    }
    void* memory = mapAnywhere();
    if (memory == nullptr) {
        std::fprintf(stderr, "simulated console: out of memory for video memory\n");
        std::abort();
    }
    return {static_cast<uint8_t*>(memory), nullptr};
}

VideoMemory::VideoMemory()
    : mapping_(map()),
      memory_(mapping_.memory),
      cpuView_(mapping_.cpuView),
      pageBytes_(systemPageBytes()),
      cache_({mapping_.memory, BYTES}) {
    if (cpuView_ != nullptr) {
        const size_t pages = BYTES / pageBytes_;
        pageOpen_.assign(pages, 0);
        openPages_.reserve(pages);  // no allocation while a store is being made
        viewBeforeStores_.reset(new uint8_t[BYTES]);
        holderOfConsoleAddresses.store(this);
        watchFaults();
    }
}

VideoMemory::~VideoMemory() {
    if (cpuView_ != nullptr) {
        holderOfConsoleAddresses.store(nullptr);
        ASAN_UNPOISON_MEMORY_REGION(cpuView_, BYTES);
        unmap(cpuView_);
    }
    ASAN_UNPOISON_MEMORY_REGION(memory_, BYTES);
    unmap(memory_);
}

void VideoMemory::cachedStore(uint32_t offset, uint32_t value, unsigned size) {
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    cache_.store(offset, bytes, size);
}

uint32_t VideoMemory::cachedLoad(uint32_t offset, unsigned size) {
    uint8_t bytes[4] = {};
    cache_.load(offset, bytes, size);
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

void VideoMemory::uncachedStore(uint32_t offset, uint32_t value, unsigned size) {
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    copyVideoBytes(memory_ + offset, bytes, size);
}

uint32_t VideoMemory::uncachedLoad(uint32_t offset, unsigned size) const {
    uint8_t bytes[4] = {};
    copyVideoBytes(bytes, memory_ + offset, size);
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

void* VideoMemory::pcAddress(uint32_t offset, bool cached) const {
    if (cpuView_ == nullptr) {
        return memory_ + offset;
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>((cached ? CACHED : UNCACHED) + offset));
}

void VideoMemory::refreshCpuView(size_t page) {
    const size_t first = page * pageBytes_;
    for (size_t line = first; line < first + pageBytes_; line += DataCache::LINE) {
        const uint8_t* held = cache_.heldLine(static_cast<uint32_t>(line));
        copyVideoBytes(cpuView_ + line, held ? held : memory_ + line, DataCache::LINE);
    }
}

bool VideoMemory::openPageForPcStores(size_t offset) {
    const size_t page = offset / pageBytes_;
    if (cpuView_ == nullptr || pageOpen_[page] != 0) {
        return false;
    }
    uint8_t* start = cpuView_ + page * pageBytes_;
    if (!protect(start, pageBytes_, true)) {
        return false;
    }
    // While open, the page holds what the CPU sees set apart by a pattern: a store is told by
    // what it leaves, and so is a store of what was there already (a row drawn again), which
    // on the console still takes its line into the cache.
    refreshCpuView(page);
    setApart(start, page * pageBytes_, pageBytes_);
    copyVideoBytes(viewBeforeStores_.get() + page * pageBytes_, start, pageBytes_);
    pageOpen_[page] = 1;
    openPages_.push_back(page);
    return true;
}

void VideoMemory::takeStores(size_t page) {
    const size_t first = page * pageBytes_;
    const uint8_t* now = cpuView_ + first;
    const uint8_t* before = viewBeforeStores_.get() + first;
    // Each run of changed halfwords within a line is one store through the cache: the module
    // stores halfwords and words into a framebuffer, never single bytes.
    const auto stored = [&](size_t i) {
        return !sameByte(now + i, before + i) || !sameByte(now + i + 1, before + i + 1);
    };
    for (size_t line = 0; line < pageBytes_; line += DataCache::LINE) {
        size_t i = line;
        const size_t end = line + DataCache::LINE;
        while (i < end) {
            if (!stored(i)) {
                i += 2;
                continue;
            }
            const size_t runStart = i;
            while (i < end && stored(i)) {
                i += 2;
            }
            uint8_t bytes[DataCache::LINE];
            copyVideoBytes(bytes, now + runStart, i - runStart);
            cache_.store(static_cast<uint32_t>(first + runStart), bytes,
                         static_cast<uint32_t>(i - runStart));
        }
    }
    refreshCpuView(page);
    protect(cpuView_ + first, pageBytes_, false);
    pageOpen_[page] = 0;
}

void VideoMemory::catchUp() {
    for (const size_t page : openPages_) {
        takeStores(page);
    }
    openPages_.clear();
}

void VideoMemory::limitPcBuildTo(size_t bytes) {
    bytes = std::min<size_t>(bytes, BYTES);
    for (uint8_t* view : {memory_, cpuView_}) {
        if (view != nullptr) {
            ASAN_UNPOISON_MEMORY_REGION(view, bytes);
            ASAN_POISON_MEMORY_REGION(view + bytes, BYTES - bytes);
        }
    }
}

bool VideoMemory::gameWorkPassesThroughCache() {
    catchUp();
    return cache_.writeBackAll();
}

std::optional<uint32_t> VideoMemory::firstUnwritten(uint32_t first, uint32_t end) const {
    return cache_.firstUnwritten(first, end);
}

uint8_t VideoMemory::seenByCpu(uint32_t offset) const {
    const uint8_t* held = cache_.heldLine(offset);
    uint8_t byte;
    copyVideoBytes(&byte, held ? held + offset % DataCache::LINE : memory_ + offset, 1);
    return byte;
}

}  // namespace sim
