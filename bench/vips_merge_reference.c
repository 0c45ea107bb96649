/* The reference for merge_peer_bench: the same merge as `prisel merge` on libvips' C API (red
 * from the first picture, green from the second, blue from the third), with the same output
 * settings: JPEG quality 92 with 4:2:0 chroma (libvips would keep full chroma from quality 90
 * up; prisel writes 4:2:0), PNG zlib level 3, TIFF deflated with the horizontal predictor (at
 * libtiff's level 6: libvips 8.14 sets no other for Deflate), the depth of the inputs kept.
 *
 *   vips_merge_reference FIRST SECOND THIRD OUT
 */
#include <vips/vips.h>

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) || argc != 5)
        return 2;
    VipsImage *in[3], *band[3], *out;
    for (int i = 0; i < 3; i++) {
        in[i] = vips_image_new_from_file(argv[i + 1], "access", VIPS_ACCESS_SEQUENTIAL, NULL);
        if (!in[i] || vips_extract_band(in[i], &band[i], i, NULL))
            vips_error_exit(NULL);
    }
    if (vips_bandjoin(band, &out, 3, NULL))
        vips_error_exit(NULL);
    const char* options = vips_iscasepostfix(argv[4], ".png") ? "[compression=3]"
                          : vips_iscasepostfix(argv[4], ".tif")
                              ? "[compression=deflate,predictor=horizontal]"
                              : "[Q=92,subsample-mode=on]";
    char name[4096];
    g_snprintf(name, sizeof name, "%s%s", argv[4], options);
    if (vips_image_write_to_file(out, name, NULL))
        vips_error_exit(NULL);
    return 0;
}
