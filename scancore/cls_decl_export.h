/*
 * libscancore: the host's interface to the document scanner.
 *
 * A host opens the scanner with opencam, then fetches preview frames with
 * getframe as often as it likes; for a still image it calls capture and later
 * getstillsize and getstilldata; getUSBConnectStatus tells at any time whether
 * the scanner is on the bus; freedevice closes the scanner at the end. The
 * same operations are offered by objects of the abstract class
 * Ccls_decl_export: the library's own object cls_videoctrl, which the entry
 * points use, and the objects that GetClass_VEXADC hands out. All of them
 * drive the one connection of the process.
 *
 * The library never hands out pointers of its own: frames and images are
 * copied into buffers that the host provides and sizes. The host makes one
 * call at a time.
 */
#ifndef SCANCORE_CLS_DECL_EXPORT_H
#define SCANCORE_CLS_DECL_EXPORT_H

#define SCANCORE_EXPORT __attribute__((visibility("default")))

class VEXA_Camera_Connector;

/*
 * The scanner's operations. The destructor is not virtual: a host never
 * destroys an object through this interface.
 */
class SCANCORE_EXPORT Ccls_decl_export
{
public:
  /* Opens the scanner: npid is the USB vendor id, nvid the product id. */
  virtual int cls_opencam(int npid, int nvid, char* pFlag, char* sLaserFile) = 0;
  virtual int cls_getstillsize(unsigned long& SrcData_bytes, unsigned long& LData_bytes) = 0;
  virtual int cls_getstilldata(char* pSrcData, char* pLData) = 0;
  virtual int cls_capture() = 0;
  virtual void cls_freedevice() = 0;
  virtual int cls_getframe(char* inBuffer, unsigned long ulLength) = 0;
  virtual bool cls_getUSBConnectStatus() = 0;
};

/* The library's implementation of the interface. */
class SCANCORE_EXPORT cls_decl_export : public Ccls_decl_export
{
public:
  cls_decl_export();

  int cls_opencam(int npid, int nvid, char* pFlag, char* sLaserFile) override;
  int cls_getstillsize(unsigned long& SrcData_bytes, unsigned long& LData_bytes) override;
  int cls_getstilldata(char* pSrcData, char* pLData) override;
  int cls_capture() override;
  void cls_freedevice() override;
  int cls_getframe(char* inBuffer, unsigned long ulLength) override;
  bool cls_getUSBConnectStatus() override;
  virtual ~cls_decl_export();

private:
  VEXA_Camera_Connector* camera_connector; /* bound by the first cls_opencam */
  int m_nPid;                              /* first identifier: the USB vendor id */
  int m_nVid;                              /* second identifier: the USB product id */
};

/* A new object of the library's class; the library never releases it. */
extern "C" SCANCORE_EXPORT Ccls_decl_export* GetClass_VEXADC();

/* The library's own object, created when the library is loaded. */
extern "C" SCANCORE_EXPORT Ccls_decl_export* cls_videoctrl;

extern "C" {

/*
 * Opens the scanner with vendor id npid and product id nvid (0 stands for
 * 0x04FC and 0x6333). On success the five device-flag bytes are copied to
 * pFlag (no terminator; a null pFlag is allowed) and the laser file is
 * downloaded to sLaserFile (null: "~/vexa/config.data", relative to the
 * working directory) unless a file exists there. Returns 0, -1 when the
 * scanner is not on the bus, else a negative libuvc/libusb error code.
 * A further opencam closes the open scanner first.
 */
SCANCORE_EXPORT int opencam(int npid, int nvid, char* pFlag, char* sLaserFile);

/* Sends the take-photo command; the pair arrives later. Always 0. */
SCANCORE_EXPORT int capture();

/* Sets the byte counts of the oldest captured pair (original image, laser
 * image); leaves both untouched when none is waiting. Always 1. */
SCANCORE_EXPORT int getstillsize(unsigned long& Srcdata_bytes, unsigned long& Ldata_bytes);

/* Copies the oldest captured pair into buffers sized by getstillsize and
 * removes it; writes nothing when none is waiting. Always 1. */
SCANCORE_EXPORT int getstilldata(char* pSrcData, char* pLData);

/* Closes the scanner. */
SCANCORE_EXPORT void freedevice();

/* Copies the latest preview JPEG to the start of inBuffer and zeroes the
 * rest. 0 on success; -1 when no preview runs, -2 before the first frame,
 * -3 when ulLength is too small. */
SCANCORE_EXPORT int getframe(char* inBuffer, unsigned long ulLength);

/* Rescans the bus: whether the scanner of the last opencam is present. */
SCANCORE_EXPORT bool getUSBConnectStatus();

} /* extern "C" */

#endif
