import type { BackupHealth } from '../api/backup'

// What a restore replaces, said before anything is chosen.
export const RESTORE_REPLACES =
  '恢复会用所选备份替换当前的全部数据：客户、跟进、试驾、订单、战败记录、账号、字典、操作日志和全部附件。' +
  '恢复前会先自动备份当前数据；完成后需要重新登录。'

export function restoreConfirmMessage(backupTime?: string): string {
  const which = backupTime ? `将恢复 ${backupTime} 的自动备份。` : ''
  return which + RESTORE_REPLACES
}

// How long the frame keeps asking while the start-up check runs, and how often.
export const HEALTH_POLL_MS = 1500
export const HEALTH_POLL_LIMIT = 80

// The plain account of a damaged database for an administrator; null when there is nothing to say.
export function damageNotice(health: BackupHealth | null | undefined): { text: string; offer: string } | null {
  if (!health || health.state !== 'damaged') return null
  const offer = health.suggested
    ? `最近一次完好的自动备份：${health.suggestedAt}`
    : '没有找到可用的自动备份，请联系技术支持。'
  return { text: health.message, offer }
}
