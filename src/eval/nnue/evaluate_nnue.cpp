#include "eval/nnue/evaluate_nnue.h"

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <streambuf>

#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/nnue/nnue_kernels.h"
#include "eval/nnue/nnue_network.h"
#include "velmora_network_config.h"

// The default network, embedded by the build (cmake/network.cmake): the file's
// bytes, or a single zero byte when the build had no network.
extern "C" const unsigned char velmora_embedded_net[];
extern "C" const std::uint64_t velmora_embedded_net_size;

namespace Torvane::Eval {

std::string currentEvalFileName;

}  // namespace Torvane::Eval

namespace Torvane::Eval::NNUE {

const char* const DefaultEvalFile = VELMORA_DEFAULT_EVAL_FILE;
// Where a user finds the default network: inside the binary, whatever folder
// it was installed to, and in the source tree it was built from.
std::string default_net_hint() {
  return std::string("The default net is built into the engine: leave the UCI option EvalFile at its default, ") +
         DefaultEvalFile + "; its file is nets/" + DefaultEvalFile + " in the engine's source tree.";
}

std::string fileName;
std::string netDescription;

LargePagePtr<FeatureTransformer> featureTransformer;
AlignedPtr<LayerStack> network[LayerStacks];

namespace {

// Read-only stream buffer over the embedded bytes. Seeking is supported so the
// header check can see how many bytes are left.
//
// The bytes are handed out a window at a time, and the pages of the windows
// read are given back to the kernel: the loaded network keeps its own copy of
// what it needs, and the 47 MB of the file must not stay resident beside it.
// That is safe only where the bytes are a read-only mapping of the program's
// file, whose pages the kernel reads again from the file if they are ever
// touched again; pages of anonymous memory would come back as zeros.
class MemoryBuffer : public std::streambuf {
 public:
  MemoryBuffer(const unsigned char* data, std::size_t size)
      : first(reinterpret_cast<const char*>(data)), last(first + size) {
    released = round_to_page(first, true);
    droppable = mapped_from_file(first, last);
    show(first);
  }
  ~MemoryBuffer() override { release_before(last); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr())
      return traits_type::to_int_type(*gptr());
    if (egptr() >= last)
      return traits_type::eof();
    release_before(egptr());
    show(egptr());
    return traits_type::to_int_type(*gptr());
  }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (!(which & std::ios_base::in))
      return pos_type(off_type(-1));
    off_type base = dir == std::ios_base::beg ? 0
                    : dir == std::ios_base::cur ? off_type(gptr() - first)
                                                : off_type(last - first);
    return seekpos(pos_type(base + off), which);
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    const off_type off = off_type(pos);
    if (!(which & std::ios_base::in) || off < 0 || off > last - first)
      return pos_type(off_type(-1));
    show(first + off);
    return pos;
  }

 private:
  static constexpr std::size_t Window = 1 << 20;

  // The get area is never written through: there is no put area and the
  // default pbackfail refuses to store characters.
  void show(const char* at) {
    char* p = const_cast<char*>(at);
    setg(p, p, const_cast<char*>(at + std::min<std::size_t>(Window, std::size_t(last - at))));
  }

  static const char* round_to_page(const char* p, bool up) {
#if defined(__linux__)
    static const std::uintptr_t Page = std::uintptr_t(sysconf(_SC_PAGESIZE));
#else
    constexpr std::uintptr_t Page = 4096;
#endif
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<const char*>(up ? (a + Page - 1) & ~(Page - 1) : a & ~(Page - 1));
  }

  // Every whole page from the last one given back up to p.
  void release_before(const char* p) {
#if defined(__linux__) && defined(MADV_DONTNEED)
    const char* to = round_to_page(p, false);
    if (droppable && to > released) {
      madvise(const_cast<char*>(released), std::size_t(to - released), MADV_DONTNEED);
      released = to;
    }
#else
    (void)p;
#endif
  }

  // Whether [from, to) lies in one read-only mapping of a file.
  static bool mapped_from_file(const char* from, const char* to) {
#if defined(__linux__)
    std::ifstream maps("/proc/self/maps");
    const auto a = reinterpret_cast<std::uintptr_t>(from), b = reinterpret_cast<std::uintptr_t>(to);
    std::string line;
    while (std::getline(maps, line)) {
      unsigned long lo = 0, hi = 0, offset = 0, inode = 0;
      unsigned major = 0, minor = 0;
      char perms[8] = {};
      if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %x:%x %lu", &lo, &hi, perms, &offset, &major, &minor,
                      &inode) == 7 &&
          a >= lo && a < hi)
        return b <= hi && inode != 0 && perms[1] == '-';
    }
#else
    (void)from;
    (void)to;
#endif
    return false;
  }

  const char* const first;
  const char* const last;
  const char* released;
  bool droppable = false;
};

// Bytes left in the stream, or -1 when it cannot tell (not seekable).
std::streamoff bytes_left(std::istream& stream) {
  const std::streampos here = stream.tellg();
  if (here == std::streampos(-1))
    return -1;
  stream.seekg(0, std::ios_base::end);
  const std::streampos end = stream.tellg();
  stream.seekg(here);
  if (end == std::streampos(-1) || stream.fail()) {
    stream.clear();
    stream.seekg(here);
    return -1;
  }
  return std::streamoff(end - here);
}

}  // namespace

std::string eval_file_or_default(const std::string& evalFile) {
  return evalFile.empty() ? std::string(DefaultEvalFile) : evalFile;
}

// ---------------------------------------------------------------------------
// The file

bool read_header(std::istream& stream, std::uint32_t* hashValue, std::string* description) {
  const auto version = read_little_endian<std::uint32_t>(stream);
  *hashValue = read_little_endian<std::uint32_t>(stream);
  const auto size = read_little_endian<std::uint32_t>(stream);
  if (!stream || version != FileVersion)
    return false;

  // A damaged length must not make us allocate gigabytes: it cannot exceed what
  // is left of the file.
  const std::streamoff left = bytes_left(stream);
  if (left >= 0 && std::streamoff(size) > left)
    return false;
  if (left >= 0) {
    description->resize(size);
    stream.read(description->data(), std::streamsize(size));
  } else {
    // Unknown length: grow with the bytes actually there.
    description->clear();
    char chunk[4096];
    for (std::uint32_t done = 0; done < size && stream;) {
      const std::uint32_t n = std::min<std::uint32_t>(sizeof chunk, size - done);
      stream.read(chunk, n);
      description->append(chunk, std::size_t(stream.gcount()));
      done += n;
    }
  }
  return !stream.fail();
}

bool write_header(std::ostream& stream, std::uint32_t hashValue, const std::string& description) {
  write_little_endian<std::uint32_t>(stream, FileVersion);
  write_little_endian<std::uint32_t>(stream, hashValue);
  write_little_endian<std::uint32_t>(stream, std::uint32_t(description.size()));
  stream.write(description.data(), std::streamsize(description.size()));
  return !stream.fail();
}

bool read_parameters(std::istream& stream) {
  if (!featureTransformer)
    return false;
  for (const auto& stack : network)
    if (!stack)
      return false;

  std::uint32_t hashValue = 0;
  if (!read_header(stream, &hashValue, &netDescription) || hashValue != NetworkHash)
    return false;
  if (!featureTransformer->read_parameters(stream))
    return false;
  for (const auto& stack : network)
    if (!stack->read_parameters(stream))
      return false;
  // Nothing may follow the last stack.
  return stream && stream.peek() == std::char_traits<char>::eof();
}

bool write_parameters(std::ostream& stream) {
  if (!featureTransformer)
    return false;
  if (!write_header(stream, NetworkHash, netDescription))
    return false;
  if (!featureTransformer->write_parameters(stream))
    return false;
  for (const auto& stack : network)
    if (!stack || !stack->write_parameters(stream))
      return false;
  return !stream.fail();
}

bool load_eval(const std::string& name, std::istream& stream) {
  // Free the old blocks before allocating the new ones: two sets of rows at once
  // could need 94 MB.
  featureTransformer.reset();
  for (auto& stack : network)
    stack.reset();
  featureTransformer = make_large_page<FeatureTransformer>();
  if (featureTransformer)
    featureTransformer->clear();
  ++parameterGeneration;
  for (auto& stack : network)
    stack = make_aligned<LayerStack>(64);

  Eval::currentEvalFileName.clear();
  fileName = name;
  return read_parameters(stream);
}

ExportResult save_eval(const std::optional<std::string>& name, std::string* written) {
  std::string actualName;
  if (name)
    actualName = *name;
  else if (Eval::currentEvalFileName == DefaultEvalFile)
    actualName = DefaultEvalFile;
  else
    return ExportResult::NeedsName;

  // Only parameters that loaded completely are worth a file; after a failed load
  // they are zeros or a partial read, so nothing is written.
  // Nor into anything but a regular file: opening a FIFO would wait for a reader.
  struct stat st;
  const bool writable = ::stat(actualName.c_str(), &st) != 0 || S_ISREG(st.st_mode);
  bool saved = false;
  if (!fileName.empty() && !Eval::currentEvalFileName.empty() && writable) {
    std::ofstream stream(actualName, std::ios::binary | std::ios::trunc);
    saved = stream && write_parameters(stream);
    stream.close();
    saved = saved && !stream.fail();
  }

  if (written)
    *written = actualName;
  return saved ? ExportResult::Saved : ExportResult::Failed;
}

// ---------------------------------------------------------------------------
// Loading and verification

void init(bool useNNUE, const std::string& evalFileOption, const std::string& binaryDirectory) {
  Eval::useNNUE = useNNUE;
  if (!useNNUE)
    return;

  const std::string evalFile = eval_file_or_default(evalFileOption);
  const std::string directories[] = {"<internal>", "", binaryDirectory};

  for (const std::string& directory : directories) {
    if (Eval::currentEvalFileName == evalFile)
      break;
    if (directory != "<internal>") {
      // A file that cannot be opened simply fails the load. Only a regular file
      // is opened at all: a FIFO would block the open until someone writes.
      struct stat st;
      const std::string path = directory + evalFile;
      std::ifstream stream;
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        stream.open(path, std::ios::binary);
      if (load_eval(evalFile, stream))
        Eval::currentEvalFileName = evalFile;
    } else if (evalFile == DefaultEvalFile) {
      MemoryBuffer buffer(velmora_embedded_net, std::size_t(velmora_embedded_net_size));
      std::istream stream(&buffer);
      if (load_eval(evalFile, stream))
        Eval::currentEvalFileName = evalFile;
    }
  }
}

Evaluator verify(const std::string& evalFileOption) {
  if (!Eval::useNNUE)
    return Evaluator::Classical;
  return Eval::currentEvalFileName == eval_file_or_default(evalFileOption) ? Evaluator::Network
                                                                          : Evaluator::Missing;
}

// ---------------------------------------------------------------------------
// Evaluation

int bucket_of(const Position& pos) {
  const int bucket = (pos.count<ALL_PIECES>() - 1) / 4;
  return bucket < LayerStacks - 1 ? bucket : LayerStacks - 1;
}

template <typename Kernels>
Value evaluate_with(const Position& pos, bool adjusted, EvalDetail* detail) {
  alignas(64) std::uint8_t features[TransformedOutput];
  StackBuffer buffer;

  const int bucket = bucket_of(pos);
  std::uint8_t* out = detail ? detail->features : features;
  StackBuffer& stack = detail ? detail->stack : buffer;
  const std::int32_t psqt = featureTransformer->transform<Kernels>(pos, out, bucket);
  const std::int32_t positional = network[bucket]->propagate<Kernels>(out, stack, featureTransformer->activeLanes);
  if (detail) {
    detail->bucket = bucket;
    detail->psqt = psqt;
    detail->positional = positional;
  }
  return blend(psqt, positional, adjusted);
}

template Value evaluate_with<PlainKernels>(const Position&, bool, EvalDetail*);
#if defined(__AVX2__)
template Value evaluate_with<Avx2Kernels>(const Position&, bool, EvalDetail*);
#endif

Value evaluate(const Position& pos, bool adjusted) {
  return evaluate_with<ActiveKernels>(pos, adjusted, nullptr);
}

}  // namespace Torvane::Eval::NNUE
