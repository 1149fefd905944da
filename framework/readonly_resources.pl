#!/usr/bin/perl
# Makes the resource section of a linked module read-only, like the other
# constant data: the linker always marks .rsrc writable, and a module never
# writes its bitmaps or version record. Clears the write bit of .rsrc in the
# section table, then writes the image checksum again over the changed file.
#   perl readonly_resources.pl MODULE.gau
use strict;
use warnings;

my $path = shift @ARGV or die "usage: readonly_resources.pl MODULE\n";
open(my $in, '<:raw', $path) or die "$path: $!\n";
my $image = do { local $/; <$in> };
close $in;

my $size = length $image;
die "$path: not a PE file\n" if $size < 0x40 || substr($image, 0, 2) ne 'MZ';
my $pe = unpack('V', substr($image, 0x3C, 4));
die "$path: not a PE file\n" if $pe + 24 > $size || substr($image, $pe, 4) ne "PE\0\0";
my ($sections, $optional_size) = (unpack('v', substr($image, $pe + 6, 2)), unpack('v', substr($image, $pe + 20, 2)));
my $table = $pe + 24 + $optional_size;
die "$path: section table outside the file\n" if $table + 40 * $sections > $size;

my $WRITE = 0x80000000;
my $found = 0;
for my $i (0 .. $sections - 1) {
  my $header = $table + 40 * $i;
  next unless unpack('Z8', substr($image, $header, 8)) eq '.rsrc';
  my $flags = unpack('V', substr($image, $header + 36, 4));
  substr($image, $header + 36, 4) = pack('V', $flags & ~$WRITE);
  $found = 1;
}
die "$path: no .rsrc section\n" unless $found;

# The image checksum: 16-bit words summed with end-around carry, the checksum
# field itself counted as zero, plus the file's length.
my $checksum_at = $pe + 24 + 64;
substr($image, $checksum_at, 4) = pack('V', 0);
my $sum = 0;
my $padded = $size % 2 ? $image . "\0" : $image;
for my $word (unpack('v*', $padded)) {
  $sum += $word;
  $sum = ($sum & 0xFFFF) + ($sum >> 16);
}
$sum = ($sum & 0xFFFF) + ($sum >> 16);
substr($image, $checksum_at, 4) = pack('V', ($sum + $size) & 0xFFFFFFFF);

open(my $out, '>:raw', $path) or die "$path: $!\n";
print $out $image;
close $out or die "$path: $!\n";
