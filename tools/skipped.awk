# Reads the JUnit file of a ctest run and prints, for each reason a test gave
# for skipping, how many tests it skipped.
function unescape(s) {
  gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "'", s)
  gsub(/&amp;/, "\\&", s)
  return s
}
/<testcase / { open = ($0 ~ /status="notrun"/); next }
# A test whose program was never built is not a skip: ctest fails it.
open && /<skipped message="Unable to find executable"/ { open = 0; next }
# The reason is the line after "Skipped"; a skip with no message leaves it empty.
open && /: Skipped$/ {
  getline reason
  count[reason == "" ? "(no reason printed)" : unescape(reason)]++
  open = 0
  next
}
/<\/testcase>/ { if (open) count["(no reason printed)"]++; open = 0 }
END { for (reason in count) printf "  %5d  %s\n", count[reason], reason }
