#pragma once
// The one table of where each ImageMetadata field lives in an image file, as
// exiv2 names the keys. The reader reads these keys, the writer writes them.
//
//   field                     key(s)                                     kind in the file
//   camera.make               Exif.Image.Make                            ASCII
//   camera.model              Exif.Image.Model                           ASCII
//   camera.software           Exif.Image.Software                        ASCII
//   lens.make                 Exif.Photo.LensMake                        ASCII
//   lens.model                Exif.Photo.LensModel, else Xmp.aux.Lens    ASCII / XMP text
//   lens.focalLength          Exif.Photo.FocalLength                     RATIONAL
//   lens.focalLengthIn35mm    Exif.Photo.FocalLengthIn35mmFilm           SHORT
//   exposure.iso              Exif.Photo.ISOSpeedRatings                 SHORT list, first element
//   exposure.aperture         Exif.Photo.FNumber                         RATIONAL
//   exposure.shutterSpeed     Exif.Photo.ExposureTime                    RATIONAL
//   exposure.exposureBias     Exif.Photo.ExposureBiasValue               SRATIONAL
//   exposure.flash            Exif.Photo.Flash (bit 0: fired)            SHORT, read only
//   exposure.meteringMode     Exif.Photo.MeteringMode                    SHORT, read only
//   exposure.whiteBalance     Exif.Photo.WhiteBalance                    SHORT, read only
//   dateTime.original         Exif.Photo.DateTimeOriginal                ASCII "yyyy:MM:dd HH:mm:ss", local
//   dateTime.digitized        Exif.Photo.DateTimeDigitized               same
//   dateTime.modified         Exif.Image.DateTime                        same
//   dateTime.offsetOriginal   Exif.Photo.OffsetTimeOriginal              ASCII, verbatim
//   gps.latitude              Exif.GPSInfo.GPSLatitude + ...LatitudeRef  3 RATIONAL (deg, min, sec) + "N"/"S"
//   gps.longitude             Exif.GPSInfo.GPSLongitude + ...LongitudeRef 3 RATIONAL + "E"/"W"
//   gps.altitude              Exif.GPSInfo.GPSAltitude + ...AltitudeRef  RATIONAL + BYTE (1: below sea level)
//   gps.direction             Exif.GPSInfo.GPSImgDirection + ...Ref      RATIONAL + "T"
//   gps.speed                 Exif.GPSInfo.GPSSpeed                      RATIONAL, read only
//   gps.timestamp             Exif.GPSInfo.GPSDateStamp + GPSTimeStamp   ASCII date + 3 RATIONAL (UTC), read only
//   iptc.title                Iptc.Application2.ObjectName               string
//   iptc.caption              Iptc.Application2.Caption                  string
//   iptc.keywords             Iptc.Application2.Keywords                 one dataset per keyword
//   iptc.creator              Iptc.Application2.Byline                   one dataset (several are joined with ", ")
//   iptc.copyright            Iptc.Application2.Copyright                string
//   iptc.credit               Iptc.Application2.Credit                   string
//   iptc.source               Iptc.Application2.Source                   string
//   iptc.city                 Iptc.Application2.City                     string
//   iptc.state                Iptc.Application2.ProvinceState            string
//   iptc.country              Iptc.Application2.CountryName              string
//   rating                    Xmp.xmp.Rating                             XMP text, a decimal integer
//   label                     Xmp.xmp.Label                              XMP text
//   orientation               Exif.Image.Orientation                     SHORT, read only
//
// The GPS group is the keys starting with Exif.GPSInfo., the IPTC group every
// Iptc. key. Pixel size and colour model are no keys: they come from the
// picture itself.

namespace trovix::metadata::keys {

inline constexpr const char* make = "Exif.Image.Make";
inline constexpr const char* model = "Exif.Image.Model";
inline constexpr const char* software = "Exif.Image.Software";
inline constexpr const char* orientation = "Exif.Image.Orientation";
inline constexpr const char* modified = "Exif.Image.DateTime";

inline constexpr const char* lensMake = "Exif.Photo.LensMake";
inline constexpr const char* lensModel = "Exif.Photo.LensModel";
inline constexpr const char* auxLensModel = "Xmp.aux.Lens";
inline constexpr const char* focalLength = "Exif.Photo.FocalLength";
inline constexpr const char* focalLengthIn35mm = "Exif.Photo.FocalLengthIn35mmFilm";

inline constexpr const char* iso = "Exif.Photo.ISOSpeedRatings";
inline constexpr const char* aperture = "Exif.Photo.FNumber";
inline constexpr const char* shutterSpeed = "Exif.Photo.ExposureTime";
inline constexpr const char* exposureBias = "Exif.Photo.ExposureBiasValue";
inline constexpr const char* flash = "Exif.Photo.Flash";
inline constexpr const char* meteringMode = "Exif.Photo.MeteringMode";
inline constexpr const char* whiteBalance = "Exif.Photo.WhiteBalance";

inline constexpr const char* original = "Exif.Photo.DateTimeOriginal";
inline constexpr const char* digitized = "Exif.Photo.DateTimeDigitized";
inline constexpr const char* offsetOriginal = "Exif.Photo.OffsetTimeOriginal";

inline constexpr const char* gpsGroup = "Exif.GPSInfo.";
inline constexpr const char* gpsVersion = "Exif.GPSInfo.GPSVersionID";
inline constexpr const char* latitude = "Exif.GPSInfo.GPSLatitude";
inline constexpr const char* latitudeRef = "Exif.GPSInfo.GPSLatitudeRef";
inline constexpr const char* longitude = "Exif.GPSInfo.GPSLongitude";
inline constexpr const char* longitudeRef = "Exif.GPSInfo.GPSLongitudeRef";
inline constexpr const char* altitude = "Exif.GPSInfo.GPSAltitude";
inline constexpr const char* altitudeRef = "Exif.GPSInfo.GPSAltitudeRef";
inline constexpr const char* direction = "Exif.GPSInfo.GPSImgDirection";
inline constexpr const char* directionRef = "Exif.GPSInfo.GPSImgDirectionRef";
inline constexpr const char* speed = "Exif.GPSInfo.GPSSpeed";
inline constexpr const char* dateStamp = "Exif.GPSInfo.GPSDateStamp";
inline constexpr const char* timeStamp = "Exif.GPSInfo.GPSTimeStamp";

inline constexpr const char* iptcGroup = "Iptc.";
inline constexpr const char* iptcCharacterSet = "Iptc.Envelope.CharacterSet";
inline constexpr const char* title = "Iptc.Application2.ObjectName";
inline constexpr const char* caption = "Iptc.Application2.Caption";
inline constexpr const char* keywords = "Iptc.Application2.Keywords";
inline constexpr const char* creator = "Iptc.Application2.Byline";
inline constexpr const char* copyright = "Iptc.Application2.Copyright";
inline constexpr const char* credit = "Iptc.Application2.Credit";
inline constexpr const char* source = "Iptc.Application2.Source";
inline constexpr const char* city = "Iptc.Application2.City";
inline constexpr const char* state = "Iptc.Application2.ProvinceState";
inline constexpr const char* country = "Iptc.Application2.CountryName";

inline constexpr const char* rating = "Xmp.xmp.Rating";
inline constexpr const char* label = "Xmp.xmp.Label";

/// The escape sequence of ISO 2022 that marks IPTC texts as UTF-8.
inline constexpr const char* iptcUtf8Marker = "\x1b%G";

} // namespace trovix::metadata::keys
