# bash completion for dds. The commands and their options are read from dds's own help,
# so they are never out of step with the program.
_dds() {
    local cur prev words cword
    _init_completion || return

    # The lines of a section ("Commands:", "Options:") of dds's help or a command's.
    _dds_section() {
        LC_ALL=C "${words[0]}" $2 --help 2>/dev/null | awk -v s="$1:" '$0 == s { on = 1; next } /^$/ { on = 0 } on'
    }
    # The options of a command that take a value, from its help: "  -o, --output PICTURE.png  ...".
    _dds_valued() {
        _dds_section Options "$1" | awk '/^  -/ {
            n = split($0, tag, "  ")
            m = split(tag[2], w, " ")
            if (w[m] !~ /^-/) for (i = 1; i < m; i++) { sub(/,$/, "", w[i]); print w[i] }
        }'
    }

    # The command, and how many arguments (not options, nor their values) follow it.
    local command="" args=0 i valued=""
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -* ]] && continue
        command=${words[i]}
        valued=" $(_dds_valued "$command" | xargs) "
        break
    done
    for ((i++; i < cword; i++)); do
        case ${words[i]} in
            -*) [[ $valued == *" ${words[i]} "* ]] && ((i++)) ;;
            *) ((args++)) ;;
        esac
    done

    if [[ -z $command || ($command == help && $args == 0) ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '$(_dds_section Options | _parse_help -)' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(_dds_section Commands | awk '{ print $1 }')" -- "$cur"))
        fi
        return
    fi

    case $prev in
        --record | --report | --table | --input | --write-steps | -o | --output)
            _filedir
            return ;;
        --audio)
            COMPREPLY=($(compgen -W "$(aplay -L 2>/dev/null | grep -v '^[[:space:]]')" -- "$cur"))
            return ;;
        --device | --capture)
            COMPREPLY=($(compgen -W "$(arecord -L 2>/dev/null | grep -v '^[[:space:]]')" -- "$cur"))
            return ;;
        --port)
            COMPREPLY=($(compgen -G "/dev/parport*" -- "$cur"))
            return ;;
        --lpt)
            COMPREPLY=($(compgen -W "1 2" -- "$cur"))
            return ;;
        --repeat)
            COMPREPLY=($(compgen -W "once saw tri" -- "$cur"))
            return ;;
        --clock | --seconds | --edges | --timeout | --rate | --channel | --reference | --from | --to | --per-octave)
            return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_dds_section Options "$command" | _parse_help -)' -- "$cur"))
        return
    fi

    case $command in
        tables)
            _filedir -d ;;
        dos | dosbox)
            ((args > 0)) && { _filedir; return; }
            # The program: a .COM here, or one of the installed ones by name.
            # (share/dds/dos beside an installed bin/, dos/ beside a build tree's host/)
            local bin dos
            bin=$(command -v "${words[0]}") && for dos in "${bin%/*}"/../share/dds/dos "${bin%/*}"/../dos; do
                [[ -d $dos ]] && break
            done
            _filedir '@(com|COM)'
            [[ -d $dos ]] && COMPREPLY+=($(cd "$dos" && compgen -G "${cur^^}*.COM"))
            ;;
        *)
            _filedir ;;
    esac
}
complete -F _dds dds
