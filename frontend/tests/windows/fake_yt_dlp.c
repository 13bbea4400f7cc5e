/* Stands in for yt-dlp.exe when the Windows programs are tried under Wine, where there
 * is no network: "--version" gives a version far in the future (so no age warning),
 * any other call prints one format line and the media address named by
 * FAKE_YT_DLP_MEDIA_URL (a loopback address of the test's HTTP server). When
 * FAKE_YT_DLP_CALLS names a file, every call appends its arguments to it, one per
 * line, followed by "--end--". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void note_call(int argc, char **argv)
{
    const char *calls = getenv("FAKE_YT_DLP_CALLS");
    if (!calls || !*calls)
        return;
    FILE *f = fopen(calls, "ab");
    if (!f)
        return;
    for (int i = 1; i < argc; ++i)
        fprintf(f, "%s\n", argv[i]);
    fputs("--end--\n", f);
    fclose(f);
}

int main(int argc, char **argv)
{
    note_call(argc, argv);
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        puts("2099.01.01");
        return 0;
    }
    const char *media = getenv("FAKE_YT_DLP_MEDIA_URL");
    if (!media || !*media) {
        fputs("ERROR: no media address (FAKE_YT_DLP_MEDIA_URL is not set)\n", stderr);
        return 1;
    }
    puts("format 18 320x240 avc1.64000d mp4a.40.2");
    puts(media);
    return 0;
}
