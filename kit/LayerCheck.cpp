// The empty program each kit layer is linked into whole (kit/CMakeLists.txt): it builds only
// when the layer's code needs nothing beyond the libraries the layer links.
int main() {
    return 0;
}
