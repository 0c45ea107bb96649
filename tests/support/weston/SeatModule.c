/* A weston module that gives the compositor one input seat with a pointer, a keyboard and a
 * touch screen, as every desktop and phone has. Weston's headless backend makes none, and a
 * client may rightly expect one: loaded with --modules=<path of this module>.
 */
#include <libweston/libweston.h>
#include <stddef.h>

/* Exported by libweston 10, but declared only in its private header. */
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* compositor,
                      const char* seat_name);
void weston_seat_release(struct weston_seat* seat);
int weston_seat_init_pointer(struct weston_seat* seat);
int weston_seat_init_keyboard(struct weston_seat* seat, struct xkb_keymap* keymap);
int weston_seat_init_touch(struct weston_seat* seat);

static struct weston_seat seat;
static struct wl_listener destroyed;

static void release(struct wl_listener* listener, void* data) {
    (void)listener;
    (void)data;
    weston_seat_release(&seat);
}

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]) {
    (void)argc;
    (void)argv;
    weston_seat_init(&seat, compositor, "seat0");
    if (weston_seat_init_pointer(&seat) < 0)
        return -1;
    if (weston_seat_init_keyboard(&seat, NULL) < 0)
        return -1;
    if (weston_seat_init_touch(&seat) < 0)
        return -1;
    destroyed.notify = release;
    wl_signal_add(&compositor->destroy_signal, &destroyed);
    return 0;
}
