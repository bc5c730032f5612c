// The SANE backend's test frame.
#include "sane_fixture.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts SANE clients as child processes against a virtual scanner, and turns the files they write
// and the frames the scanner sent into pictures that can be compared byte for byte. SetUp makes a
// temporary folder and plugs in the scanner; client_env points a client at that folder, and a
// Child runs it. scan_pnm goes from scanimage's file through read_bytes to parse_pnm, while
// scan_sources and decode_reference give the pictures to expect. A Child has one deadline, set
// when it is made and shared by its reads and its wait.
extern char** environ;

namespace sane_test {

namespace fs = std::filesystem;

// Row r of the cut starts at ((y + r) * width + x) * channels: x 2, y 1 in an RGB picture 10 wide
// is byte 36. The rectangle must lie inside the picture, as nothing here clips it.
Picture Picture::crop(int x, int y, int w, int h) const
{
  Picture out{w, h, channels, {}};
  const std::size_t row = static_cast<std::size_t>(w) * channels;
  out.pixels.resize(row * h);
  for (int r = 0; r < h; ++r)
    std::memcpy(out.pixels.data() + r * row,
                pixels.data() + (static_cast<std::size_t>(y + r) * width + x) * channels, row);
  return out;
}

namespace {

// mgr must stay the first member: libjpeg knows only a pointer to it, which on_jpeg_error casts to
// the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so an error leaves by a jump into
// decode_reference, which throws.
void on_jpeg_error(j_common_ptr cinfo)
{
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

}  // namespace

Picture decode_reference(const std::vector<std::uint8_t>& jpeg, bool gray, int eighths)
{
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_jpeg_error;
  Picture out;
  // Set before the decoder is created, so errors from there on land here; cinfo starts zeroed and
  // can be destroyed at any stage.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    throw std::runtime_error("reference decode failed");
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  // jpeg_read_header fills in default output settings, so colour space and scale are set after it,
  // and before jpeg_start_decompress works out the output size from them: 4 eighths turn a width
  // of 3264 into 1632.
  cinfo.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.scale_num = static_cast<unsigned>(eighths);
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.channels = cinfo.output_components;
  const std::size_t row = static_cast<std::size_t>(out.width) * out.channels;
  out.pixels.resize(row * out.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW line = out.pixels.data() + cinfo.output_scanline * row;
    jpeg_read_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

std::optional<Picture> parse_pnm(const std::vector<std::uint8_t>& bytes)
{
  // "P6\n# comment\nW H\n255\n" then the pixels.
  std::size_t pos = 0;
  // Gives the next header word, past white space and # comments, or an empty string at the end.
  // pos is left on the byte that ended the word.
  auto token = [&]() -> std::string {
    for (;;) {
      while (pos < bytes.size() && std::isspace(bytes[pos]))
        ++pos;
      if (pos < bytes.size() && bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n')
          ++pos;
        continue;
      }
      break;
    }
    std::string t;
    while (pos < bytes.size() && !std::isspace(bytes[pos]))
      t += static_cast<char>(bytes[pos++]);
    return t;
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6")
    return std::nullopt;
  Picture p;
  p.channels = magic == "P6" ? 3 : 1;
  p.width = std::atoi(token().c_str());
  p.height = std::atoi(token().c_str());
  if (token() != "255" || pos >= bytes.size())
    return std::nullopt;
  ++pos;  // the one white-space byte before the pixels
  // The size must match exactly, so a file cut short or with bytes after its pixels is refused: a
  // 3264 by 2448 P6 needs 23970816.
  const std::size_t size = static_cast<std::size_t>(p.width) * p.height * p.channels;
  if (bytes.size() - pos != size)
    return std::nullopt;
  p.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
  return p;
}

std::optional<Picture> read_png(const fs::path& path)
{
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return std::nullopt;
  Picture p;
  const bool gray = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  // PNG_IMAGE_SIZE and the read both follow the format, so it is chosen first.
  image.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  p.channels = gray ? 1 : 3;
  p.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return p;
}

// A file that cannot be opened gives no bytes, which parse_pnm then refuses.
std::vector<std::uint8_t> read_bytes(const fs::path& path)
{
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// With 3264 full pixels the span is 276.352 mm, so 10 mm in an image 3264 wide falls at 118.11 and
// gives 118.
int edge_pixel(double mm, int pixels, int full_pixels_at_300dpi)
{
  const double full_mm = full_pixels_at_300dpi * 25.4 / 300.0;
  return static_cast<int>(std::lround(mm / full_mm * pixels));
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& stderr_file, bool stdin_pipe)
    : deadline_(std::chrono::steady_clock::now() + kDeadline)
{
  int out[2];
  int in[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0 || (stdin_pipe && pipe2(in, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    environment.emplace_back(*e);
  for (const std::string& setting : env) {
    // The key keeps its '=', so FOO= does not match FOOBAR=. Every setting must have one, since an
    // empty key would match the whole environment.
    const std::string key = setting.substr(0, setting.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
    environment.push_back(setting);
  }
  // The strings and pointer arrays are finished before fork: in the child of a threaded process,
  // allocating could wait for a lock another thread held.
  std::vector<char*> args, envp;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(err, 2);
    if (stdin_pipe)
      dup2(in[0], 0);
    else
      close(0);
    // execve searches no PATH, so argv[0] must be a path. When it fails, wait reports the 127.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(err);
  // The parent gives up its write end, or the output would never reach its end after the client
  // exits.
  close(out[1]);
  out_ = out[0];
  if (stdin_pipe) {
    close(in[0]);
    in_ = in[1];
  }
}

Child::~Child()
{
  // wait sets pid_ to -1 once it has reaped the client, so only an unreaped one is killed here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0)
    close(out_);
  if (in_ >= 0)
    close(in_);
}

// Adds at least one byte to buffer_ and returns true. False means the end of the output, a read
// error or the deadline; callers cannot tell which.
bool Child::fill()
{
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd pfd{out_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
      continue;
    std::uint8_t chunk[65536];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0)
      return false;
    buffer_.insert(buffer_.end(), chunk, chunk + n);
    return true;
  }
}

// A chunk can bring more than was asked for; the surplus stays in buffer_ for the next read, line
// or read_all.
std::vector<std::uint8_t> Child::read(std::size_t n)
{
  while (buffer_.size() < n && fill()) {
  }
  const std::size_t take = std::min(n, buffer_.size());
  std::vector<std::uint8_t> out(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(take));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(take));
  return out;
}

std::string Child::line()
{
  for (;;) {
    const auto nl = std::find(buffer_.begin(), buffer_.end(), '\n');
    if (nl != buffer_.end()) {
      std::string l(buffer_.begin(), nl);
      buffer_.erase(buffer_.begin(), nl + 1);
      return l;
    }
    if (!fill())
      return "eof";
  }
}

std::vector<std::uint8_t> Child::read_all()
{
  while (fill()) {
  }
  return std::move(buffer_);
}

void Child::write_line(const std::string& text)
{
  const std::string l = text + "\n";
  if (::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
    throw std::runtime_error("cannot write to the client");
}

// Polls, so that the deadline holds. Drain a piped output first: a client blocked on a full pipe
// does not exit. After -1 the destructor still kills the client.
int Child::wait()
{
  while (std::chrono::steady_clock::now() < deadline_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

void SaneTest::SetUp()
{
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/sane-test-XXXXXX";
  if (!mkdtemp(templ.data()))
    throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  fs::create_directories(dir_ / "conf");
  fs::create_directories(dir_ / "cache");
  std::ofstream(dir_ / "conf" / "dll.conf") << "scancore\n";
  fs::copy_file(SCANCORE_CONF, dir_ / "conf" / "scancore.conf");

  // config() is virtual and is called here, on the finished object, so a test class's override
  // takes effect.
  scanner_ = std::make_unique<scansim::Scanner>(config());
  scanner_->keep_frames(300);
  scanner_->plug();
}

void SaneTest::TearDown()
{
  // The scanner goes first, while its folder still exists; a failed removal is ignored.
  scanner_.reset();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::vector<std::string> SaneTest::client_env() const
{
  // The clients are not built with the sanitizers; when the backend is, their
  // runtime has to come first.
  std::string preload = std::getenv("LD_PRELOAD") ? std::getenv("LD_PRELOAD") : "";
  const std::string sanitizer_runtime = SANITIZER_RUNTIME;
  // An LD_PRELOAD already set for this process is kept, behind the runtime and a colon.
  if (!sanitizer_runtime.empty())
    preload = sanitizer_runtime + (preload.empty() ? "" : ":" + preload);
  return {"SANE_CONFIG_DIR=" + (dir_ / "conf").string(), std::string("LD_LIBRARY_PATH=") + BACKEND_DIR,
          "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "LD_PRELOAD=" + preload, "SANE_DEBUG_SCANCORE=2",
          "SANE_DEBUG_DLL=0"};
}

std::vector<std::string> with_env(std::vector<std::string> env, const std::vector<std::string>& changes)
{
  for (const auto& change : changes) {
    // The whole name is compared, so a change to FOO leaves FOOBAR alone. "FOO=" sets an empty
    // value, where a bare "FOO" only removes.
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& v) { return v.substr(0, v.find('=')) == name; });
    if (change.find('=') != std::string::npos)
      env.push_back(change);
  }
  return env;
}

std::unique_ptr<Child> SaneTest::start_scanimage(const std::vector<std::string>& args, const std::string& err_name,
                                                 const std::vector<std::string>& env_changes)
{
  std::vector<std::string> argv{SCANIMAGE};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Child>(argv, with_env(client_env(), env_changes), dir_ / err_name);
}

ClientRun SaneTest::scanimage(const std::vector<std::string>& args)
{
  return scanimage_with_env(args, {});
}

ClientRun SaneTest::scanimage_with_env(const std::vector<std::string>& args, const std::vector<std::string>& env_changes)
{
  static int runs = 0;
  const std::string err_name = "scanimage-" + std::to_string(++runs) + ".err";
  auto child = start_scanimage(args, err_name, env_changes);
  ClientRun run;
  // Read to the end before waiting, so that a full pipe cannot keep scanimage from exiting.
  const auto out = child->read_all();
  run.out.assign(out.begin(), out.end());
  run.status = child->wait();
  run.err = read_text(err_name);
  return run;
}

std::unique_ptr<Child> SaneTest::start_python(const std::vector<std::string>& args, const std::string& err_name)
{
  std::vector<std::string> argv{SYSTEM_PYTHON, PYTHON_CLIENT};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = client_env();
  // Python buffers output to a pipe in blocks; unbuffered, its lines reach Child::line as they are
  // printed.
  env.push_back("PYTHONUNBUFFERED=1");
  // LeakSanitizer's tracer now and then crashes as the interpreter exits
  // under load (signal 11 in the tracer, not in the backend), failing a run
  // whose scan was right. The backend's leaks are checked in scanimage's
  // runs; the interpreter's exit is not checked for them.
  if (const char* asan = std::getenv("ASAN_OPTIONS"); asan != nullptr && !std::string(SANITIZER_RUNTIME).empty())
    env.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
  return std::make_unique<Child>(argv, env, dir_ / err_name, true);
}

std::string SaneTest::read_text(const std::string& name) const
{
  const auto bytes = read_bytes(dir_ / name);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::vector<std::uint8_t>> SaneTest::frames(const std::string& kind) const
{
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& f : scanner_->last_frames())
    if (f.kind == kind)
      out.push_back(f.jpeg);
  return out;
}

std::vector<std::uint8_t> SaneTest::last_frame(const std::string& kind) const
{
  auto all = frames(kind);
  if (all.empty())
    throw std::runtime_error("no " + kind + " frame was sent");
  return all.back();
}

std::vector<std::vector<std::uint8_t>> SaneTest::scan_sources(const std::string& kind) const
{
  // With no frame kept, the preview gives an empty list, while the other kinds throw from
  // last_frame.
  return kind == "preview" ? frames("preview") : std::vector<std::vector<std::uint8_t>>{last_frame(kind)};
}

std::optional<Picture> SaneTest::scan_pnm(const std::string& device, const std::vector<std::string>& options)
{
  std::vector<std::string> args{"-d", device, "--format=pnm", "-o", (dir() / "scan.pnm").string()};
  args.insert(args.end(), options.begin(), options.end());
  const ClientRun run = scanimage(args);
  // EXPECT, not ASSERT: a fatal assertion returns without a value, which this function cannot do.
  EXPECT_EQ(run.status, 0) << run.err;
  if (run.status != 0)
    return std::nullopt;
  auto scan = parse_pnm(read_bytes(dir() / "scan.pnm"));
  EXPECT_TRUE(scan) << "scanimage wrote no PNM";
  return scan;
}

}  // namespace sane_test
