// How a log row's operator, role and result are shown.
import type { Tone } from '../../lib/format'

interface Who {
  userName?: string | null
  role?: string | null
}

// The system's own rows carry the role "system"; rows of an unknown sign-in name carry none.
const systemRole = (role: string): boolean => role === '' || role === '系统' || role === 'system'

export const operatorText = (row: Who): string => row.userName || '系统'

// The stored "system" is shown in the interface's language like every other text.
export function roleTag(row: Who): { text: string; tone: Tone } {
  const role = row.role ?? ''
  if (systemRole(role)) return { text: '系统', tone: 'gray' }
  if (!row.userName) return { text: role, tone: 'gray' }
  return { text: role, tone: role === '管理员' ? 'purple' : 'cyan' }
}

// Successes are green, every failure red.
export const resultTone = (row: { ok?: boolean | null }): Tone => (row.ok ? 'green' : 'red')
