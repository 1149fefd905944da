#!/usr/bin/perl
# Takes out of a zip archive what the disk, not the build, decided. The
# archiver stores the fixed modification time it is given, but also each
# file's access and change times (extended-timestamp field 0x5455) and the
# builder's user and group ids (field 0x7875), so two builds would differ.
# Every time becomes the entry's modification time and both ids become 0.
# Only those values are overwritten; nothing moves.
#   perl fixed_zip_metadata.pl ARCHIVE.zip
use strict;
use warnings;

my $path = shift @ARGV or die "usage: fixed_zip_metadata.pl ARCHIVE\n";
open(my $in, '<:raw', $path) or die "$path: $!\n";
my $zip = do { local $/; <$in> };
close $in;

sub field { my ($at, $format, $size) = @_; die "$path: truncated\n" if $at + $size > length $zip; unpack($format, substr($zip, $at, $size)) }

# In one entry's extra block: every time of an extended-timestamp field set to
# its first (the modification time), the ids of a Unix-owner field to 0.
sub fixed_fields {
  my ($at, $size) = @_;
  my $end = $at + $size;
  while ($at + 4 <= $end) {
    my ($id, $length) = (field($at, 'v', 2), field($at + 2, 'v', 2));
    if ($id == 0x5455 && $length >= 5) {
      my $first = substr($zip, $at + 5, 4);
      for (my $t = $at + 9; $t + 4 <= $at + 4 + $length; $t += 4) { substr($zip, $t, 4) = $first }
    } elsif ($id == 0x7875 && $length >= 3) {
      # version 1, then the uid and the gid, each as a size byte and that many bytes
      my $id_at = $at + 5;
      for (1 .. 2) {
        last if $id_at >= $at + 4 + $length;
        my $bytes = field($id_at, 'C', 1);
        substr($zip, $id_at + 1, $bytes) = "\0" x $bytes if $id_at + 1 + $bytes <= $at + 4 + $length;
        $id_at += 1 + $bytes;
      }
    }
    $at += 4 + $length;
  }
}

# The end-of-central-directory record: the last 22 bytes, as the archiver writes no comment.
my $end = length($zip) - 22;
die "$path: no end of central directory\n" if $end < 0 || field($end, 'V', 4) != 0x06054b50;
my ($entries, $directory) = (field($end + 10, 'v', 2), field($end + 16, 'V', 4));
for (1 .. $entries) {
  die "$path: bad central directory\n" if field($directory, 'V', 4) != 0x02014b50;
  my ($name, $extra, $comment, $local) =
      (field($directory + 28, 'v', 2), field($directory + 30, 'v', 2), field($directory + 32, 'v', 2), field($directory + 42, 'V', 4));
  fixed_fields($directory + 46 + $name, $extra);
  die "$path: bad local header\n" if field($local, 'V', 4) != 0x04034b50;
  my ($local_name, $local_extra) = (field($local + 26, 'v', 2), field($local + 28, 'v', 2));
  fixed_fields($local + 30 + $local_name, $local_extra);
  $directory += 46 + $name + $extra + $comment;
}

open(my $out, '>:raw', $path) or die "$path: $!\n";
print $out $zip;
close $out or die "$path: $!\n";
