#!/usr/bin/python3
"""Independent reader for the client's XML files: Python's own UTF-16 decoder and xml.etree.

  xml_file_peer.py <file>

Prints, one item a line:
  mark                   when the file begins with the UTF-16LE byte-order mark FF FE, else "no mark"
  <?xml ... ?>           the first line of the text, as decoded
  #comment=<text>        each comment before the root element
  /root/child=<text>     each element, depth first, with its text stripped of white space
Fails (exit status 1) when the bytes are not UTF-16LE or the text is not well-formed XML.
"""
import sys
import xml.etree.ElementTree as ET

data = open(sys.argv[1], 'rb').read()
mark = data[:2] == b'\xff\xfe'
text = (data[2:] if mark else data).decode('utf-16-le')  # strict: refuses lone surrogates
print('mark' if mark else 'no mark')
print(text.split('\r\n', 1)[0])

root = ET.fromstring(data)
# ElementTree drops comments outside the root element; those before it are read from the text.
before_root = text[:text.index('<' + root.tag)]
for part in before_root.split('<!--')[1:]:
    print('#comment=' + part.split('-->', 1)[0])


def walk(element, prefix):
    path = prefix + '/' + element.tag
    print(path + '=' + (element.text or '').strip())
    for child in element:
        walk(child, path)


walk(root, '')
