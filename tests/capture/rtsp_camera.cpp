// An RTSP camera for the tests: serves rtsp://127.0.0.1:PORT/stream, a live
// checkers pattern of 64 x 48 (red and green squares of 8 x 8 pixels) as
// JPEG over RTP, on a free port of the loopback. Writes "port PORT" to
// standard output once it listens, then serves until it is killed.
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>

namespace {

constexpr const char* kStream =
    "( videotestsrc is-live=true pattern=checkers-8 ! "
    "video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! jpegenc ! rtpjpegpay name=pay0 "
    "pt=96 )";

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  GMainLoop* const loop = g_main_loop_new(nullptr, FALSE);
  GstRTSPServer* const server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, "127.0.0.1");
  gst_rtsp_server_set_service(server, "0");  // any free port

  GstRTSPMediaFactory* const factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, kStream);
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  GstRTSPMountPoints* const mounts = gst_rtsp_server_get_mount_points(server);
  gst_rtsp_mount_points_add_factory(mounts, "/stream", factory);
  g_object_unref(mounts);

  if (gst_rtsp_server_attach(server, nullptr) == 0) {
    std::fprintf(stderr, "rtsp_camera: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("port %d\n", gst_rtsp_server_get_bound_port(server));
  std::fflush(stdout);
  g_main_loop_run(loop);
  return 0;
}
