// Filter values.
#include "FilterValue.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "DateTime.h"

namespace {

// Reads filter values from text into one 8-byte slot, writes them back as text and compares them.
// Every switch picks the slot's kind from the type code, and codes without a case fall to the
// 32-bit integer default. str2filter_data zeroes the whole slot before storing, so reading a
// 4-byte kind leaves the upper four bytes zero. The text overload of filter_data_cmp parses both
// texts through str2filter_data into local slots and then calls the slot overload. IsExists runs
// that slot comparison across an array.
enum FilterType { kInt64 = 3, kDateTime = 4, kFloat = 5, kDouble = 7 };

// The slot read or written as T: through memcpy, so any slot content is a
// valid T and no aliasing rule is broken.
template <typename T>
T Load(const double *data) {
  T v;
  memcpy(&v, data, sizeof v);
  return v;
}

template <typename T>
void Store(double *data, T v) {
  memcpy(data, &v, sizeof v);
}

// -1, 0 or 1; an unordered pair (NaN) gives 1.
template <typename T>
int Compare(T a, T b) {
  if (a < b) return -1;
  if (a == b) return 0;
  return 1;
}

// strtoll yields a long long, and the clamp keeps out-of-range text at the int32 limits before the
// cast: "3000000000" becomes 2147483647.
int32_t ReadInt32(const char *s) {
  const long long v = strtoll(s, nullptr, 10);
  if (v < INT32_MIN) return INT32_MIN;
  if (v > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// Code 2 has no enumerator but is listed so that its texts compare numerically; code 4 is absent,
// so dates compare as written text.
bool ComparedAsNumber(int type) { return type == 2 || type == kInt64 || type == kFloat || type == kDouble; }

}  // namespace

void *str2filter_data(const char *pValue, double *data, int type) {
  memset(data, 0, sizeof *data);
  if (pValue == nullptr) return data;
  // Only one leading quote is skipped; a closing quote just ends the number parse.
  if (*pValue == '"') ++pValue;
  // Checked after the quote skip, so a lone quote also leaves the zeroed slot.
  if (*pValue == '\0') return data;
  switch (type) {
    case kInt64:
      Store<int64_t>(data, strtoll(pValue, nullptr, 10));
      break;
    case kDateTime:
      Store<int64_t>(data, static_cast<int64_t>(str2time(pValue)));
      break;
    case kFloat:
      Store<float>(data, strtof(pValue, nullptr));
      break;
    case kDouble:
      Store<double>(data, strtod(pValue, nullptr));
      break;
    default:
      Store<int32_t>(data, ReadInt32(pValue));
      break;
  }
  return data;
}

char *filter_data2str(double *data, char *sValue, int type) {
  const size_t nRoom = FILTER_TEXT_MAX(type);
  switch (type) {
    case kInt64:
      snprintf(sValue, nRoom, "%lld", static_cast<long long>(Load<int64_t>(data)));
      break;
    case kDateTime: {
      const time_t t = static_cast<time_t>(Load<int64_t>(data));
      time2str(t, sValue);
      break;
    }
    case kFloat:
      snprintf(sValue, nRoom, "%f", static_cast<double>(Load<float>(data)));
      break;
    case kDouble:
      snprintf(sValue, nRoom, "%lf", Load<double>(data));
      break;
    default:
      snprintf(sValue, nRoom, "%d", static_cast<int>(Load<int32_t>(data)));
      break;
  }
  return sValue;
}

int filter_data_cmp(double *data1, double *data2, int type) {
  switch (type) {
    case kInt64:
    // Dates were stored as int64_t by str2filter_data, so they share the 64-bit integer
    // comparison.
    case kDateTime:
      return Compare(Load<int64_t>(data1), Load<int64_t>(data2));
    case kFloat:
      return Compare(Load<float>(data1), Load<float>(data2));
    case kDouble:
      return Compare(Load<double>(data1), Load<double>(data2));
    default:
      return Compare(Load<int32_t>(data1), Load<int32_t>(data2));
  }
}

int filter_data_cmp(const char *data1, const char *data2, int type) {
  if (ComparedAsNumber(type)) {
    double v1;
    double v2;
    str2filter_data(data1, &v1, type);
    str2filter_data(data2, &v2, type);
    return filter_data_cmp(&v1, &v2, type);
  }
  // Compare(true, false) gives 1, so a null first text against a non-null second returns -1; two
  // nulls give 0.
  if (data1 == nullptr || data2 == nullptr) return Compare(data1 != nullptr, data2 != nullptr);
  return strcmp(data1, data2);
}

bool IsExists(double *nID, double *pIDList, int nSize, int type) {
  if (pIDList == nullptr) return false;
  for (int i = 0; i < nSize; ++i)
    if (filter_data_cmp(nID, pIDList + i, type) == 0) return true;
  return false;
}
