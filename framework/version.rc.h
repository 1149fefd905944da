// The version record every gauge module carries. Include after defining
// GAUGE_PRODUCT_NAME to the panel's product name.
LANGUAGE 0x09, 0x01  // U.S. English, 0x0409

1 VERSIONINFO
FILEVERSION 1, 0, 0, 0
PRODUCTVERSION 1, 0, 0, 0
FILEFLAGSMASK 0x3F
FILEFLAGS 0
FILEOS 0x00010004  // 32-bit Windows on MS-DOS
FILETYPE 2         // dynamic-link library
FILESUBTYPE 0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "FileDescription", "Flight Simulator 98 Gauge"
      VALUE "FileVersion", "1.0.0"
      VALUE "ProductName", GAUGE_PRODUCT_NAME
      VALUE "ProductVersion", "1.0.0"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x0409, 1200
  END
END
