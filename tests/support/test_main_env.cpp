// Anchors the shared test-support library; fixtures live beside it.
namespace tavirel_test_support {
int anchor = 0;
}
