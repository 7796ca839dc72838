# Bash completion for qhost: its subcommands, their options, the tools of
# `qhost call`, and .dbf files for `qhost table` and `qhost export`.
_qhost() {
  local cur prev command
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  command="${COMP_WORDS[1]}"
  if [[ ${COMP_CWORD} -eq 1 ]]; then
    COMPREPLY=($(compgen -W "table export call chart raw help --help --version" -- "${cur}"))
    return
  fi
  case "${prev}" in
    --program|--png) COMPREPLY=($(compgen -f -- "${cur}")); return ;;
    --timeout|--wait|--name) COMPREPLY=(); return ;;
  esac
  case "${command}" in
    table)
      if [[ "${cur}" == -* ]]; then
        COMPREPLY=($(compgen -W "--fail-fast --no-echo --program --timeout --help" -- "${cur}"))
      else
        COMPREPLY=($(compgen -f -X '!*.@(dbf|DBF|qhs)' -- "${cur}") $(compgen -d -- "${cur}"))
      fi ;;
    export)
      if [[ "${cur}" == -* ]]; then
        COMPREPLY=($(compgen -W "--deleted --program --timeout --help" -- "${cur}"))
      else
        COMPREPLY=($(compgen -f -- "${cur}"))
      fi ;;
    call)
      if [[ "${cur}" == -* ]]; then
        COMPREPLY=($(compgen -W "--help --name --timeout" -- "${cur}"))
      elif [[ ${COMP_CWORD} -eq 2 || "${prev}" == --help ]]; then
        COMPREPLY=($(compgen -W "txtput txtseek txtcut txttake txttally wedgix" -- "${cur}"))
      else
        COMPREPLY=($(compgen -W "text: num: byte:" -- "${cur}"))
        compopt -o nospace 2>/dev/null
      fi ;;
    chart)
      if [[ "${cur}" == -* ]]; then
        COMPREPLY=($(compgen -W "--png --wait --key --program --help" -- "${cur}"))
      else
        COMPREPLY=($(compgen -f -- "${cur}"))
      fi ;;
    raw) COMPREPLY=($(compgen -W "--name --timeout --help tablink wedgix txtput txtseek txtcut txttake txttally" -- "${cur}")) ;;
    help) COMPREPLY=($(compgen -W "table export call chart raw" -- "${cur}")) ;;
  esac
}
shopt -s extglob 2>/dev/null
complete -F _qhost qhost
