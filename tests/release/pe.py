"""Reads back what a PE file (the .exe) says of itself: the header's time stamp, the
DLLs it imports, and its resources, with the version resource decoded."""
import struct

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class PE:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, self.timestamp, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic != 0x20B:
            raise ValueError("not PE32+")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        self.checksum = struct.unpack_from("<I", data, optional + 64)[0]
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, va, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, raw_size), raw))

    def offset(self, rva):
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("RVA %#x in no section" % rva)

    def c_string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode()

    def imported_dlls(self):
        rva, size = self.directories[1]
        names = []
        at = self.offset(rva)
        while True:
            descriptor = struct.unpack_from("<IIIII", self.data, at)
            if not any(descriptor):
                return names
            names.append(self.c_string(descriptor[3]))
            at += 20

    def resources(self):
        """{type: {name: {language: bytes}}}, names and types as numbers (or text)."""
        rva, _ = self.directories[2]
        base = self.offset(rva)

        def directory(at, depth):
            named, ids = struct.unpack_from("<HH", self.data, base + at + 12)
            out = {}
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                if name & 0x80000000:
                    length = struct.unpack_from("<H", self.data, base + (name & 0x7FFFFFFF))[0]
                    start = base + (name & 0x7FFFFFFF) + 2
                    name = self.data[start:start + 2 * length].decode("utf-16-le")
                if target & 0x80000000:
                    out[name] = directory(target & 0x7FFFFFFF, depth + 1)
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    out[name] = self.data[start:start + size]
            return out

        return directory(0, 0)


def _node(data, at):
    """One VS_VERSIONINFO-style node: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_at:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    if kind == 1:  # text, its length counted in UTF-16 units with the closing zero
        value = data[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
        value_bytes = 2 * value_length
    else:
        value = data[value_at:value_at + value_length]
        value_bytes = value_length
    children = []
    child = (value_at + value_bytes + 3) & ~3
    while child < end:
        node = _node(data, child)
        children.append(node)
        child = (node[3] + 3) & ~3
    return key, value, children, end


def version_info(blob):
    """The version resource as (fixed, strings): fixed has file_version and
    product_version as 4-tuples, strings maps each StringFileInfo key to its text
    (one language), and translations lists (language, code page) pairs."""
    key, value, children, _ = _node(blob, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError("not a version resource: %r" % key)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", value, 0)
    if signature != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO")
    flags_mask, flags, os, file_type, subtype = struct.unpack_from("<5I", value, 24)

    def quad(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    fixed = {"file_version": quad(file_ms, file_ls), "product_version": quad(product_ms, product_ls),
             "flags": flags, "os": os, "type": file_type}
    strings, translations, tables = {}, [], []
    for child_key, _, grandchildren, _ in children:
        if child_key == "StringFileInfo":
            for table_key, _, entries, _ in grandchildren:
                tables.append(table_key)
                strings.update({k: v for k, v, _, _ in entries})
        elif child_key == "VarFileInfo":
            for _, var, _, _ in grandchildren:
                translations += [struct.unpack_from("<HH", var, i) for i in range(0, len(var), 4)]
    return fixed, strings, tables, translations


def icon_sizes(group_blob):
    """The (width, height) of each picture a RT_GROUP_ICON names; 0 means 256."""
    _, kind, count = struct.unpack_from("<HHH", group_blob, 0)
    sizes = []
    for i in range(count):
        width, height = struct.unpack_from("<BB", group_blob, 6 + 14 * i)
        sizes.append((width or 256, height or 256))
    return sizes
