// Encode and decode of a getInsertedUsbDevices-like reply: a list of 100
// device records. Reports bytes/s and time per record.
#include <benchmark/benchmark.h>

#include "host/client/standard_codec.h"

namespace {

// Builds `count` maps of eight fields each (strings, 32-bit integers, a double and a bool);
// deviceId, serialNumber, productName and connectedAt vary with the index, so no two records are
// identical.
host::EncodableValue DeviceList(int count) {
  host::EncodableList list;
  for (int i = 0; i < count; ++i) {
    list.emplace_back(host::EncodableMap{
        {"deviceId", "1133-2085-USB_VID_046D&PID_0825_5&2F3A1B&0&" + std::to_string(i)},
        {"vendorId", int32_t{1133}},
        {"productId", int32_t{2085}},
        {"serialNumber", "5&2F3A1B&0&" + std::to_string(i)},
        {"productName", "HD Webcam C" + std::to_string(i)},
        {"connectedAt", 123456.789 + i},
        {"deviceType", "camera"},
        {"isBuiltIn", false},
    });
  }
  return host::EncodableValue(std::move(list));
}

// Records per message; both benchmarks multiply iterations by it, so the item rate gives time per
// record.
constexpr int kRecords = 100;

void BM_EncodeDeviceList(benchmark::State& state) {
  const auto value = DeviceList(kRecords);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto encoded = host::EncodeMessage(value);
    // The value never changes, so the last iteration's size stands for every iteration's.
    bytes = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  // Bytes processed is iterations times one message's size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_EncodeDeviceList);

void BM_DecodeDeviceList(benchmark::State& state) {
  // Encoded once, outside the timed loop, so only decoding is measured.
  const auto encoded = host::EncodeMessage(DeviceList(kRecords));
  for (auto _ : state) {
    auto decoded = host::DecodeMessage(encoded);
    benchmark::DoNotOptimize(decoded.value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_DecodeDeviceList);

}  // namespace

// Supplies main(), which runs both registered benchmarks.
BENCHMARK_MAIN();
