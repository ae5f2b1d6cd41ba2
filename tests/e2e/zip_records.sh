# ZIP records written byte by byte, for crafting appended archives in the
# end-to-end tests and the benchmarks. Sourced by bash.
#
# fmt gathers bytes as printf escapes; le VALUE COUNT adds VALUE as COUNT
# little-endian bytes.
fmt=
le() {
  local i
  for ((i = 0; i < $2; i++)); do printf -v fmt '%s\\x%02x' "$fmt" $(($1 >> 8 * i & 255)); done
}
# local_header NAME METHOD COMPRESSED UNCOMPRESSED
local_header() {
  fmt=; le 0x04034b50 4; le 20 2; le 0 2; le "$2" 2; le 0 4; le 0 4; le "$3" 4; le "$4" 4
  le ${#1} 2; le 0 2
  printf "$fmt%s" "$1"
}
# central_header NAME METHOD COMPRESSED UNCOMPRESSED OFFSET [COMMENT]
central_header() {
  local comment=${6:-}
  fmt=; le 0x02014b50 4; le 0x0314 2; le 20 2; le 0 2; le "$2" 2; le 0 4; le 0 4
  le "$3" 4; le "$4" 4; le ${#1} 2; le 0 2; le ${#comment} 2; le 0 2; le 0 2; le 0x81b60000 4
  le "$5" 4
  printf "$fmt%s%s" "$1" "$comment"
}
# end_record OUT ENTRIES DIRECTORY_OFFSET: closes the archive in OUT, whose
# central directory begins at DIRECTORY_OFFSET, and makes it executable.
end_record() {
  local size=$(($(stat -c %s "$1") - $3))
  fmt=; le 0x06054b50 4; le 0 4; le "$2" 2; le "$2" 2; le "$size" 4; le "$3" 4; le 0 2
  printf "$fmt" >>"$1"
  chmod +x "$1"
}
