// Micro-benchmarks of the engine's hot paths.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>

#include "book/book_block.h"
#include "book/book_image.h"
#include "book/pieced_block.h"
#include "stream/byte_stream.h"
#include "tools/book_gen.h"
#include "tools/package_writer.h"

namespace {

// A book of about `imageBytes` of image (about 65 bytes a key), its entries
// sorted as the game's books are stored.
BookModel BookOfSize(size_t imageBytes, uint64_t seed = 1) {
  std::mt19937_64 rng(seed);
  BookGenOptions options;
  options.keyCount = static_cast<int32_t>(imageBytes / 65);
  options.bucketCount = static_cast<uint32_t>(options.keyCount / 2 + 1);
  BookModel book = GenerateBook(rng, options);
  book.SortEntries();
  return book;
}

// Inserting into and removing from one bucket whose chain holds `length` keys.
void BM_InsertRemoveLongChain(benchmark::State& state) {
  const int32_t length = static_cast<int32_t>(state.range(0));
  auto table = LoadTable(BookModel(1));
  for (int32_t k = 0; k < length; ++k) table->Insert({static_cast<uint32_t>(64 + 2 * k), 1}, {1, 1});
  uint32_t probe = 0;
  for (auto _ : state) {
    const BookKey key{static_cast<uint32_t>(65 + 2 * (probe++ % length)), 1};  // between two stored keys
    benchmark::DoNotOptimize(table->Insert(key, {2, 2}));
    benchmark::DoNotOptimize(table->Remove(key, {2, 2}));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_InsertRemoveLongChain)->Arg(16)->Arg(1024)->Arg(65535);

void BM_ReadImage(benchmark::State& state) {
  const std::vector<uint8_t> image = BookOfSize(static_cast<size_t>(state.range(0))).Image();
  for (auto _ : state) {
    std::unique_ptr<BookTable> table(LoadBookImage(image.data(), static_cast<uint32_t>(image.size())));
    benchmark::DoNotOptimize(table.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_ReadImage)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_WriteImage(benchmark::State& state) {
  auto table = LoadTable(BookOfSize(static_cast<size_t>(state.range(0))));
  std::vector<uint8_t> image(static_cast<size_t>(table->ImageSize()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(table->StoreBookImage(image.data(), static_cast<uint32_t>(image.size())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_WriteImage)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_SortEntries(benchmark::State& state) {
  auto table = LoadTable(BookOfSize(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(table->SortEntries());
}
BENCHMARK(BM_SortEntries)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// Patches a block of state.range(0) bytes of image, with 1 % of its keys
// edited, through `patch` (script, source, target) on every iteration.
template <typename Patch>
void PatchLoop(benchmark::State& state, Patch patch) {
  BookModel book = BookOfSize(static_cast<size_t>(state.range(0)));
  const std::vector<uint8_t> block = BookBlockBytes(book);
  std::mt19937_64 rng(2);
  const std::vector<uint8_t> script = PatchListBytes(GenerateEdits(rng, &book, 0.01));
  std::vector<uint8_t> room(block.size() * 2 + (1 << 20));
  for (auto _ : state) {
    MemoryStream scriptStream, source, target;
    scriptStream.Attach(const_cast<uint8_t*>(script.data()), static_cast<uint32_t>(script.size()), kForReading);
    source.Attach(const_cast<uint8_t*>(block.data()), static_cast<uint32_t>(block.size()), kForReading);
    target.Attach(room.data(), static_cast<uint32_t>(room.size()), kForWriting);
    if (patch(&scriptStream, &source, &target) != kBookOk) state.SkipWithError("patch failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(book.ImageSize()));
}

// A whole block: uncompress, load, 1 % of the keys edited, sort, store,
// compress.
void BM_PatchBookBlock(benchmark::State& state) {
  PatchLoop(state, [](ByteStream* script, ByteStream* source, ByteStream* target) {
    return PatchBookBlock(script, source, target, nullptr);
  });
}
BENCHMARK(BM_PatchBookBlock)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// The same with the new image compressed in pieces on 1 and 2 threads (wall
// time: the work of the threads is not this thread's).
void BM_PatchBookBlockInPieces(benchmark::State& state) {
  PieceOptions options;
  options.threads = static_cast<int32_t>(state.range(1));
  PatchLoop(state, [&options](ByteStream* script, ByteStream* source, ByteStream* target) {
    return PatchBookBlockInPieces(script, source, target, nullptr, options);
  });
}
BENCHMARK(BM_PatchBookBlockInPieces)
    ->Args({16 << 20, 1})
    ->Args({16 << 20, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What any patch of the same block must cost: uncompress the old block and
// compress the new image at the default level.
void BM_ZlibFloor(benchmark::State& state) {
  BookModel book = BookOfSize(static_cast<size_t>(state.range(0)));
  const std::vector<uint8_t> block = BookBlockBytes(book);
  const std::vector<uint8_t> image = book.Image();
  std::vector<uint8_t> raw(image.size() + 1), out(compressBound(image.size()));
  for (auto _ : state) {
    uLongf rawSize = raw.size(), outSize = out.size();
    uncompress(raw.data(), &rawSize, block.data() + 8, block.size() - 8);
    compress(out.data(), &outSize, image.data(), image.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_ZlibFloor)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
