#!/usr/bin/python3
"""Independent peer for the JSON forms of the WIXO bootstrap: Python's json module.

  client-info-check       reads a client-information text on stdin; prints "FAIL <why>" when it
                          is not exactly what Python writes for the same document (compact,
                          ASCII with \\u escapes, 22 members in ascending key order), otherwise one
                          line per member: "<key> s <hex of UTF-8>", "<key> i <int>",
                          "<key> f <float>" or "<key> b <0|1>"
  client-info-make        prints a client-information document written by Python
  manifests               prints "<name> <hex>" for each manifest case of the table below
  manifest-check <name>   reads the manifest the client wrote back after reading case <name>;
                          prints "OK" when it equals the case's expected document, else
                          "FAIL <why>"
"""
import json
import sys

KEYS = [
    "StationID", "IpAddress", "IsMoxDevice", "DeviceType", "SoftwareName", "SoftwareVersion",
    "ProtocolName", "ClientID", "MachineID", "Timestamp", "ApplicationStartTime", "MachineName",
    "MachineManufacturer", "MachineModel", "OperatingSystemName", "OperatingSystemVersion",
    "OperatingSystemArchitecture", "HardDiskSpaceMB", "HardDiskFreeSpaceMB", "PhysicalMemoryMB",
    "PhysicalMemoryFreeMB", "ApplicationInstanceID",
]
FLOATS = {"HardDiskSpaceMB", "HardDiskFreeSpaceMB", "PhysicalMemoryMB", "PhysicalMemoryFreeMB"}
TM_KEYS = [
    "tmHeight", "tmAscent", "tmDescent", "tmInternalLeading", "tmExternalLeading",
    "tmAveCharWidth", "tmMaxCharWidth", "tmWeight", "tmOverhang", "tmDigitizedAspectX",
    "tmDigitizedAspectY", "tmFirstChar", "tmLastChar", "tmDefaultChar", "tmBreakChar", "tmItalic",
    "tmUnderlined", "tmStruckOut", "tmPitchAndFamily", "tmCharSet",
]


def metric(seed):
    """A TEXTMETRIC object whose fields all differ; the character fields stay in range."""
    return {k: (seed * 31 + i) % 250 for i, k in enumerate(TM_KEYS)}


def compact(doc):
    return json.dumps(doc, ensure_ascii=True, separators=(",", ":"))


def client_info_check(text):
    pairs = json.loads(text, object_pairs_hook=lambda p: p)
    keys = [k for k, _ in pairs]
    if keys != sorted(keys, key=lambda k: k.encode()):
        return ["FAIL members not in ascending key order: %s" % keys]
    if sorted(keys) != sorted(KEYS):
        return ["FAIL members %s" % keys]
    if compact(dict(pairs)) != text:
        return ["FAIL not Python's compact form:\n%s\n%s" % (text, compact(dict(pairs)))]
    out = []
    for key, value in pairs:
        if key == "StationID":
            if type(value) is not int:
                return ["FAIL StationID is %s" % type(value).__name__]
            out.append("%s i %d" % (key, value))
        elif key == "IsMoxDevice":
            if type(value) is not bool:
                return ["FAIL IsMoxDevice is %s" % type(value).__name__]
            out.append("%s b %d" % (key, value))
        elif key in FLOATS:
            if type(value) is not float:
                return ["FAIL %s is %s" % (key, type(value).__name__)]
            out.append("%s f %r" % (key, value))
        else:
            if type(value) is not str:
                return ["FAIL %s is %s" % (key, type(value).__name__)]
            out.append("%s s %s" % (key, value.encode("utf-8", "surrogatepass").hex()))
    return out


def client_info_make():
    return {
        "StationID": 42,
        "IpAddress": "192.168.7.21",
        "IsMoxDevice": True,
        "DeviceType": "Ger\u00e4t \U0001F600",
        "SoftwareName": "MOX Display Client",
        "SoftwareVerson": "1.0.0.0",   # the old spelling, overridden by the right one below
        "SoftwareVersion": "2023.2.1.0",
        "ProtocolName": "WIXO/1.1",
        "ClientID": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
        "MachineID": "00000000-0000-0000-0000-000000000001",
        "Timestamp": "2024-03-05T07:08:09.123+01:00",
        "ApplicationStartTime": "0001-01-01T00:00:00Z",
        "MachineName": "STATION-7",
        "MachineManufacturer": "Velmora",
        "MachineModel": "KX-9",
        "OperatingSystemName": "Debian GNU/Linux",
        "OperatingSystemVersion": "12",
        "OperatingSystemArchitecture": "x86_64",
        "HardDiskSpaceMB": 65536,      # an integer is a number too
        "HardDiskFreeSpaceMB": 1234.5,
        "PhysicalMemoryMB": 8192.0,
        "PhysicalMemoryFreeMB": 0.25,
        "ApplicationInstanceID": "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",
        "SomethingElse": [1, 2, 3],
    }


def manifest_cases():
    """name -> (document text, expected document written back, or None for a failed read)."""
    full = {
        "Images": ["/b.png", "/a b.png", "/a.png", "/a.png", "/A.png", "/c.png?v=2", "/\u00e9t\u00e9.png"],
        "Fonts": {
            "/Fancy.ttf": {
                "FaceNames": ["Fancy", "Fancy Bold", "Fancy"],
                "Metrics": {
                    "Fancy": {
                        "Regular": {"12": metric(1), " 14": metric(2), "16px": metric(3), "-2": metric(4)},
                        "Bold|Italic": {"12": metric(5), "20": metric(6)},
                        "Italic|Bold": {"12": metric(7)},
                        "Bold||Underline": {"9": metric(8)},
                        "bold": {"10": metric(9)},
                        "Bold|Heavy": {"11": metric(10)},
                    },
                    "Empty Face": {},
                },
            },
            "/Plain.otf": {"FaceNames": ["Plain"]},
            "/Null.otf": {"FaceNames": [], "Metrics": None},
        },
        "ClientInstall": "/WIXO/Install/MoxDisplayClient.bin",
        "WebSocketUri": "/WIXO/Socket",
        "ClientInfoUpdateIntervalSeconds": 12.9,
        "Unknown": {"x": 1},
    }
    full_expected = {
        "Images": sorted(set(full["Images"]), key=lambda s: s.encode()),
        "Fonts": {
            "/Fancy.ttf": {
                "FaceNames": ["Fancy", "Fancy Bold"],
                "Metrics": {
                    "Fancy": {
                        # "Bold|Italic" and "Italic|Bold" fill one map; the later in byte order
                        # ("Italic|Bold") wins for the size both give.
                        "Regular": {"-2": metric(4), "12": metric(1), "14": metric(2), "16": metric(3),
                                    "10": metric(9)},
                        "Bold": {"11": metric(10)},
                        "Bold|Italic": {"12": metric(7), "20": metric(6)},
                        "Bold|Underline": {"9": metric(8)},
                    },
                },
            },
            "/Plain.otf": {"FaceNames": ["Plain"]},
            "/Null.otf": {"FaceNames": []},
        },
        "ClientInstall": "/WIXO/Install/MoxDisplayClient.bin",
        "WebSocketUri": "/WIXO/Socket",
        "ClientInfoUpdateIntervalSeconds": 12,
    }
    empty = {"Images": [], "Fonts": {}}
    empty_expected = {"Images": [], "Fonts": {}, "ClientInstall": "", "WebSocketUri": "",
                      "ClientInfoUpdateIntervalSeconds": 0}
    cases = {
        "full": (compact(full), full_expected),
        "empty-lists": (compact(empty), empty_expected),
        "comment-and-trailing-comma": ('/* manifest */ {"Images": ["/x.png",], "Fonts": {},}',
                                       dict(empty_expected, Images=["/x.png"])),
        "two-values": ('{"Images": [], "Fonts": {}} {"Images": 5}', empty_expected),
        "byte-order-mark": ("\ufeff" + compact(empty), empty_expected),
        "interval-null": (compact(dict(empty, ClientInfoUpdateIntervalSeconds=None)), empty_expected),
        "interval-true": (compact(dict(empty, ClientInfoUpdateIntervalSeconds=True)),
                          dict(empty_expected, ClientInfoUpdateIntervalSeconds=1)),
    }
    bad = {
        "empty-object": {},
        "no-fonts": {"Images": []},
        "images-not-array": {"Images": "/a.png", "Fonts": {}},
        "image-number": {"Images": ["/a.png", 7], "Fonts": {}},
        "fonts-array": {"Images": [], "Fonts": []},
        "font-entry-not-object": {"Images": [], "Fonts": {"/a.ttf": ["A"]}},
        "font-without-face-names": {"Images": [], "Fonts": {"/a.ttf": {"Metrics": {}}}},
        "face-name-number": {"Images": [], "Fonts": {"/a.ttf": {"FaceNames": ["A", 1]}}},
        "metrics-array": {"Images": [], "Fonts": {"/a.ttf": {"FaceNames": ["A"], "Metrics": []}}},
        "face-level-string": {"Images": [], "Fonts": {"/a.ttf": {"FaceNames": ["A"], "Metrics": {"A": "x"}}}},
        "style-level-array": {"Images": [], "Fonts": {"/a.ttf": {"FaceNames": ["A"],
                                                                 "Metrics": {"A": {"Bold": []}}}}},
        "size-without-number": {"Images": [], "Fonts": {"/a.ttf": {"FaceNames": ["A"],
                                                                   "Metrics": {"A": {"Bold": {"px": metric(1)}}}}}},
        "metric-string-field": {"Images": [], "Fonts": {"/a.ttf": {"FaceNames": ["A"], "Metrics": {
            "A": {"Bold": {"12": dict(metric(1), tmHeight="14")}}}}}},
        "metric-not-object": {"Images": [], "Fonts": {"/a.ttf": {"FaceNames": ["A"],
                                                                 "Metrics": {"A": {"Bold": {"12": [1]}}}}}},
        "install-number": dict(empty, ClientInstall=1),
        "websocket-uri-object": dict(empty, WebSocketUri={}),
        "interval-string": dict(empty, ClientInfoUpdateIntervalSeconds="60"),
        "interval-too-large": dict(empty, ClientInfoUpdateIntervalSeconds=2 ** 31),
        "root-array": [empty],
        "root-string": "manifest",
        "root-number": 5,
    }
    for name, doc in bad.items():
        cases[name] = (compact(doc), None)
    cases["not-json"] = ("<html>500</html>", None)
    cases["nothing"] = ("", None)
    cases["cut"] = (compact(full)[:-7], None)
    return cases


def main():
    mode = sys.argv[1]
    if mode == "client-info-check":
        print("\n".join(client_info_check(sys.stdin.read())))
    elif mode == "client-info-make":
        print(json.dumps(client_info_make()))
    elif mode == "manifests":
        for name, (text, _) in manifest_cases().items():
            print(name, text.encode("utf-8").hex())
    elif mode == "manifest-check":
        expected = manifest_cases()[sys.argv[2]][1]
        written = json.loads(sys.stdin.read())
        print("OK" if written == expected else
              "FAIL\n%s\n%s" % (json.dumps(written, sort_keys=True), json.dumps(expected, sort_keys=True)))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
