import { callBackend } from './backend'

// One customer due for a follow-up visit.
export interface PendingFollow {
  customerId: number
  code: string
  name: string
  phone: string
  model: string
  status: string
  ownerName: string
  nextAt: string
  overdueDays: number
}

// One line of the recent-activity feed.
export interface Activity {
  time: string
  type: string
  text: string
  customerId: number
}

export interface Dashboard {
  todayLeads: number
  pendingFollow: number
  monthDeals: number
  // cents
  monthAmount: number
  pending: PendingFollow[]
  recent: Activity[]
}

export const dashboard = (): Promise<Dashboard> => callBackend('Dashboard')
