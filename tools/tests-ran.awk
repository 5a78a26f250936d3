# Reads the JUnit file of a ctest run of the tree `tree` (awk -v tree=...) and
# fails, saying so, when no test ran there: ctest wrote no file, found no
# test, or skipped or disabled each one.
BEGIN {
  if ((getline probe < ARGV[1]) < 0) {
    printf "%s: no test ran: ctest wrote no JUnit file (%s)\n", tree, ARGV[1]
    missing = 1
    exit 1
  }
  close(ARGV[1])
}
/<testcase / {
  found++
  if ($0 !~ /status="(notrun|disabled)"/) ran++
}
END {
  if (missing) exit 1
  if (ran) exit 0
  if (found)
    printf "%s: no test ran: each of its %d %s was skipped or disabled (the reasons are above)\n", tree, found,
           (found == 1 ? "test" : "tests")
  else
    printf "%s: no test ran: ctest found none (a tree configured without the tests, or one whose tests are not built)\n", tree
  exit 1
}
