#!/usr/bin/perl
# The Perl peer of the interoperability tests: Debian's Perl XBase
# (libdbd-xbase-perl), at its default settings. Same commands, table and
# record lines as peers.py:
#
#   xbase_peer.pl write PATH   XBase creates PATH (and its memo file) from the
#                              records on standard input
#   xbase_peer.pl read PATH    prints what XBase reads in PATH
#
# XBase hands texts over as the file's bytes, so a memo's stored line breaks
# (0x0D 0x0A, and 0x8D 0x0A for a soft break) arrive as they are.
use strict;
use warnings;
use XBase;

my @names = qw(NAME QTY PRICE BORN OK NOTE);
my @decimals = (0, 0, 2, 0, 0, 0);

sub parse {
  my ($token) = @_;
  return undef if $token eq 'None';
  return 1 if $token eq 'True';
  return 0 if $token eq 'False';
  my ($kind, $text) = split /:/, $token, 2;
  return $text if $kind eq 'n';
  if ($kind eq 'd') { $text =~ s/-//g; return $text; }
  return pack('H*', $text);
}

sub show {
  my ($value, $index) = @_;
  return 'None' unless defined $value;
  my $type = substr('CNNDLM', $index, 1);
  if ($type eq 'L') { return $value ? 'True' : 'False'; }
  if ($type eq 'N') { return $value =~ /\S/ ? sprintf('n:%.*f', $decimals[$index], $value) : 'None'; }
  if ($type eq 'D') {
    # XBase hands a date over as the number yyyymmdd, without leading zeros.
    return 'None' unless $value =~ /\d/;
    $value = sprintf('%08d', $value);
    return 'None' unless $value =~ /^(\d{4})(\d\d)(\d\d)$/;
    return "d:$1-$2-$3";
  }
  $value =~ s/ +$// if $type eq 'C';
  return 'None' unless $value =~ /\S/;
  return 's:' . unpack('H*', $value);
}

my ($command, $path) = @ARGV;
if ($command eq 'write') {
  my $table = XBase->create(name => $path, version => 3,
                            field_names => \@names,
                            field_types => [qw(C N N D L M)],
                            field_lengths => [12, 5, 8, 8, 1, 10],
                            field_decimals => \@decimals)
      or die XBase->errstr;
  my $n = 0;
  while (my $line = <STDIN>) {
    my @tokens = split ' ', $line;
    next unless @tokens;
    my $deleted = shift @tokens;
    $table->set_record($n, map { parse($_) } @tokens) or die $table->errstr;
    $table->delete_record($n) if $deleted eq '1';
    ++$n;
  }
  $table->close;
} elsif ($command eq 'read') {
  my $table = XBase->new($path) or die XBase->errstr;
  for my $n (0 .. $table->last_record) {
    my ($deleted, @values) = $table->get_record($n, @names);
    die $table->errstr unless defined $deleted;
    print join(' ', $deleted ? 1 : 0, map { show($values[$_], $_) } 0 .. $#values), "\n";
  }
  $table->close;
} else {
  die "unknown command $command\n";
}
