# Reads the JUnit file of a ctest run of the tree `tree` (awk -v tree=...) and
# fails, saying so, when no test ran there: ctest wrote no file, found no
# test, or ran none of those it found (each skipped, disabled, or one whose
# executable was never built).
BEGIN {
  if ((getline probe < ARGV[1]) < 0) {
    printf "%s: no test ran: ctest wrote no JUnit file (%s)\n", tree, ARGV[1]
    missing = 1
    exit 1
  }
  close(ARGV[1])
}
function tests(n) { return n == 1 ? "test" : "tests" }
/<testcase / {
  found++
  not_run = $0 ~ /status="notrun"/
  if ($0 ~ /status="disabled"/) disabled++
  else if (!not_run) ran++
  next
}
# A test ctest did not run: skipped by the test itself, or not started
# because its executable does not exist.
not_run && /<skipped message=/ {
  if ($0 ~ /message="Unable to find executable"/) unbuilt++
  else skipped++
  not_run = 0
}
/<\/testcase>/ {
  if (not_run) skipped++
  not_run = 0
}
END {
  if (missing) exit 1
  if (ran) exit 0
  if (!found) {
    printf "%s: no test ran: ctest found none (a tree configured without the tests, or one whose tests are not built)\n", tree
    exit 1
  }
  said["skipped"] = "skipped (the reasons are above)"
  said["disabled"] = "disabled"
  said["unbuilt"] = "not started: its program was never built (ctest found no executable)"
  count["skipped"] = skipped; count["disabled"] = disabled; count["unbuilt"] = unbuilt
  kinds = 0
  for (kind in count) if (count[kind]) kinds++
  if (kinds == 1) {
    for (kind in count)
      if (count[kind])
        printf "%s: no test ran: each of its %d %s was %s\n", tree, found, tests(found), said[kind]
  } else {
    line = ""
    n = split("unbuilt skipped disabled", order, " ")
    for (i = 1; i <= n; i++)
      if (count[order[i]])
        line = line (line == "" ? "" : "; ") count[order[i]] " " (count[order[i]] == 1 ? "was" : "were") " " \
               said[order[i]]
    printf "%s: no test ran: of its %d %s, %s\n", tree, found, tests(found), line
  }
  exit 1
}
