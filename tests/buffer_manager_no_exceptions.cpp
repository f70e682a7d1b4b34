// BufferManager.h in a caller built without C++ exceptions (-fno-exceptions):
// the header compiles there, and the manager's copy built that way keeps,
// trims and frees replies by the same rule. A plain program: it returns 1
// and names each failed check.
#include <stdio.h>

#include "BufferManager.h"

#if ORVIK_BUFFER_MANAGER_EXCEPTIONS
#error "this check is built with -fno-exceptions"
#endif

namespace {

int g_nFailures = 0;

void Check(bool bOk, const char *sWhat) {
  if (bOk) return;
  fprintf(stderr, "FAILED: %s\n", sWhat);
  ++g_nFailures;
}

}  // namespace

int main() {
  CBufferManager manager;
  char *pFirst = new char[1];
  Check(manager.AddBuffer(pFirst) == pFirst, "AddBuffer gives its buffer back");
  for (int i = 1; i < 20001; ++i) manager.AddBuffer(new char[1]);
  Check(manager.GetBufferCount() == 20001, "20,001 replies are held without a trim");
  Check(manager.GetBuffer(0) == pFirst, "the oldest reply is first");
  char *pLast = manager.AddBuffer(new char[1]);
  Check(manager.GetBufferCount() == 10002, "the 20,002nd reply trims the oldest 10,000");
  Check(manager.GetBuffer(10001) == pLast, "the newest reply is last after a trim");
  manager.ReleaseBuf(true);
  Check(manager.GetBufferCount() == 10002, "a full release keeps the slots");
  Check(manager.GetBuffer(0) == nullptr && manager.GetBuffer(10001) == nullptr,
        "a full release frees every reply");
  if (g_nFailures == 0) printf("BufferManager.h without exceptions: all checks passed\n");
  return g_nFailures == 0 ? 0 : 1;
}
