// Loaded into every test file's process (node --import): a file that leaves through process.exit()
// ends before its remaining cases run, and with status 0 the runner would count only what it had
// reported. Any such exit fails the file.
const exit = process.exit.bind(process);
process.exit = (code) => {
  process.stderr.write(`exit_guard: the test file called process.exit(${code ?? ""}) before its cases ended\n`);
  exit(code && code !== 0 ? code : 1);
};
