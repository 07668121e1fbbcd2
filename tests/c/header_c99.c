/* The public header compiles as plain C99; a host fills the backend table from C. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "tavo.h"
#include "tavo_version.h"

static int32_t probe_none(void *user, const tavo_hw_request *req) {
    (void)user;
    (void)req;
    return 0;
}

int main(void) {
    tavo_backend be;
    memset(&be, 0, sizeof be);
    be.abi = 2;
    be.name = "c-host";
    be.hw_probe = probe_none;
    if (strcmp(tavo_version(), TAVO_VERSION_STRING) != 0) return 1;
    if (tavo_open_path(NULL, NULL) != NULL) return 2;
    if (tavo_install_backend(NULL, &be) != TAVO_ERR_ARG) return 3;
    /* layout facts shared with the C++ layout test */
    printf("backend=%zu io=%zu hdr=%zu hwreq=%zu hwframe=%zu vframe=%zu\n", sizeof(tavo_backend),
           sizeof(tavo_io), sizeof(tavo_hdr), sizeof(tavo_hw_request), sizeof(tavo_hw_frame),
           sizeof(tavo_video_frame));
    return 0;
}
